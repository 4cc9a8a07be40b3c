/*
 * Holds scripted dialog answers and a request log under one mutex, since connection threads share
 * them.
 */
#include "tools/testhost/scripted_dialogs.h"

namespace melodane::testhost {

void ScriptedDialogs::queue(std::optional<std::string> answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::optional<std::string> ScriptedDialogs::pick(const platform::OpenDialogOptions& options) {
    std::lock_guard lock(m_mutex);
    // Logged before the empty check, so unanswered picks are listed too.
    m_requests.push_back(options);
    if (m_answers.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

std::vector<platform::OpenDialogOptions> ScriptedDialogs::requests() const {
    std::lock_guard lock(m_mutex);
    // Copied under the lock, so callers can iterate while others pick.
    return m_requests;
}

}  // namespace melodane::testhost
