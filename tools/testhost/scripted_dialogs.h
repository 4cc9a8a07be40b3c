#pragma once

#include "platform/dialogs.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace melodane::testhost {

// Dialogs that answer from a queue instead of asking anyone: each pick takes the next queued
// answer (a path, or nothing for a cancelled dialog), and an empty queue cancels. Every pick's
// options are kept, so that a test can check which dialog was asked for.
class ScriptedDialogs : public platform::Dialogs {
  public:
    void queue(std::optional<std::string> answer);
    std::optional<std::string> pick(const platform::OpenDialogOptions& options) override;
    std::vector<platform::OpenDialogOptions> requests() const;

  private:
    mutable std::mutex m_mutex;
    std::deque<std::optional<std::string>> m_answers;
    std::vector<platform::OpenDialogOptions> m_requests;
};

}  // namespace melodane::testhost
