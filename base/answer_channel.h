#pragma once

#include <memory>
#include <string>

namespace melodane {

// What a body gives back: a JSON text that resolves the call, or a text that rejects it.
struct Answer {
    bool rejected = false;
    std::string text;

    static Answer json(std::string json_text) { return {false, std::move(json_text)}; }
    static Answer rejection(std::string message) { return {true, std::move(message)}; }
};

// Where a call's answer goes. The shell implements it for the web view, the test host for HTTP.
class Reply {
  public:
    virtual ~Reply() = default;
    virtual void resolve(std::string json) = 0;
    virtual void reject(std::string text) = 0;
};

// Answers a call exactly once. A channel dropped without an answer rejects the call, so that no
// page promise is left unsettled.
class AnswerChannel {
  public:
    AnswerChannel(std::unique_ptr<Reply> reply, std::string command)
        : m_reply(std::move(reply)), m_command(std::move(command)) {}
    AnswerChannel(AnswerChannel&&) noexcept = default;
    AnswerChannel& operator=(AnswerChannel&&) noexcept = default;
    AnswerChannel(const AnswerChannel&) = delete;
    AnswerChannel& operator=(const AnswerChannel&) = delete;
    ~AnswerChannel() {
        if (m_reply) reject("command `" + m_command + "` ended without an answer");
    }

    void resolve(std::string json) {
        if (auto reply = std::move(m_reply)) reply->resolve(std::move(json));
    }
    void reject(std::string text) {
        if (auto reply = std::move(m_reply)) reply->reject(std::move(text));
    }
    bool answered() const { return m_reply == nullptr; }

  private:
    std::unique_ptr<Reply> m_reply;
    std::string m_command;
};

}  // namespace melodane
