#pragma once

#include <optional>
#include <string>
#include <utility>

namespace orvante::shell {

// The outcome of an operation that has no value of its own: success, or an error with a message
// meant for standard error. The shell reports errors this way instead of throwing across backends.
class [[nodiscard]] Status {
public:
    static Status ok() { return Status{}; }
    static Status failure(std::string message) { return Status{std::move(message), false}; }

    explicit operator bool() const { return m_ok; }
    bool is_ok() const { return m_ok; }
    const std::string& message() const { return m_message; }

private:
    Status() = default;
    Status(std::string message, bool ok) : m_message(std::move(message)), m_ok(ok) {}

    std::string m_message;
    bool m_ok = true;
};

// A value, or the message of the error that prevented it.
template <typename T> class [[nodiscard]] Expected {
public:
    Expected(T value) : m_value(std::move(value)) {} // NOLINT(google-explicit-constructor)
    static Expected failure(std::string message) { return Expected{std::move(message)}; }

    explicit operator bool() const { return m_value.has_value(); }
    T& value() & { return *m_value; }
    const T& value() const& { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const std::string& error() const { return m_error; }

private:
    explicit Expected(std::string message) : m_error(std::move(message)) {}

    std::optional<T> m_value;
    std::string m_error;
};

} // namespace orvante::shell
