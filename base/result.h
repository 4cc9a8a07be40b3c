/*
 * Carries either a value or an error message out of a function, so that a caller tests the result
 * before it reads either side. Both constructors are implicit, which lets a function return a
 * plain value or an Error. Reading the side that is not held trips an assert.
 */
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace melodane {

// A value or the message that says why there is none.
struct Error {
    std::string message;
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_state);
    }
    // On a temporary the value is moved out, so a move-only T can be taken straight from a call.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const {
        assert(!ok());
        return std::get<1>(m_state).message;
    }

  private:
    // Index 0 is the value and index 1 the error; ok() rests on that order.
    std::variant<T, Error> m_state;
};

// For helpers that have no value to give back.
struct Done {};
using Status = Result<Done>;
inline Status success() {
    return Done{};
}

}  // namespace melodane
