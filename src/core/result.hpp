// SPDX-License-Identifier: MIT
// A small value-or-error type for expected refusals, until the toolchain has std::expected.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace hottelune::core {

/// The failure side of a result: a text meant for whoever asked (a bridge rejection, a log line).
struct failure {
    std::string message;
};

inline failure fail(std::string message) { return failure{std::move(message)}; }

/// A command's refusal in the one form every command answers with: "<command> : <why>".
inline failure refused(std::string_view command, std::string_view why) {
    return failure{std::string(command) + " : " + std::string(why)};
}

/// Holds either a value or a failure text. Refusals are values, never exceptions.
template <typename T>
class result {
public:
    result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    result(failure error) : m_state(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    [[nodiscard]] T& value() & { return std::get<0>(m_state); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_state); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_state)); }
    [[nodiscard]] const std::string& error() const { return std::get<1>(m_state).message; }

private:
    std::variant<T, failure> m_state;
};

/// The outcome of an action that answers nothing but may fail: `return {};` is success.
template <>
class result<void> {
public:
    result() = default;
    result(failure error) : m_error(std::move(error.message)), m_failed(true) {}

    [[nodiscard]] bool ok() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return ok(); }
    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    std::string m_error;
    bool m_failed = false;
};

using status = result<void>;

}  // namespace hottelune::core
