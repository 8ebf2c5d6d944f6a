#pragma once

#include "shell/status.hpp"

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvante::shell {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Members in the order they were read or added; a key appears at most once.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// A JSON value. Numbers are doubles, as in the page's JavaScript; strings are UTF-8.
class JsonValue {
public:
    enum class Kind { null, boolean, number, string, array, object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : m_value(value) {}
    JsonValue(double value) : m_value(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) JsonValue(T value) : m_value(static_cast<double>(value)) {}
    // Without this overload a string literal would become a boolean.
    JsonValue(const char* value) : m_value(std::string(value)) {}
    JsonValue(std::string_view value) : m_value(std::string(value)) {}
    JsonValue(std::string value) : m_value(std::move(value)) {}
    JsonValue(JsonArray value) : m_value(std::move(value)) {}
    JsonValue(JsonObject value) : m_value(std::move(value)) {}

    static JsonValue object(std::initializer_list<std::pair<std::string, JsonValue>> members) {
        return {JsonObject(members)};
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool is_null() const { return kind() == Kind::null; }

    // Each gives the value when it is of that kind, null otherwise.
    const bool* if_bool() const { return std::get_if<bool>(&m_value); }
    const double* if_number() const { return std::get_if<double>(&m_value); }
    const std::string* if_string() const { return std::get_if<std::string>(&m_value); }
    const JsonArray* if_array() const { return std::get_if<JsonArray>(&m_value); }
    const JsonObject* if_object() const { return std::get_if<JsonObject>(&m_value); }

    // The member named `key` of an object; null when absent or when this is not an object.
    const JsonValue* find(std::string_view key) const;
    // Adds or replaces a member; turns a value that is not an object into an empty one first.
    void set(std::string key, JsonValue value);

    // Members compare in order.
    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> m_value;
};

// Arrays and objects nested deeper than this are refused, so that a hostile message cannot
// exhaust the stack.
inline constexpr std::size_t json_max_depth = 64;

// Reads one JSON text (RFC 8259): UTF-8, no trailing content. A repeated key keeps its last
// value, and an unpaired surrogate escape becomes U+FFFD, as JavaScript's JSON.parse leaves
// them. Fails with a message naming the byte offset.
Expected<JsonValue> parse_json(std::string_view text);

// Compact JSON. Integral numbers are written without a fraction, others in the shortest form
// that reads back the same; non-finite numbers become null, as with JSON.stringify. Ill-formed
// UTF-8 in a string becomes U+FFFD, so the output is always valid UTF-8.
std::string to_json(const JsonValue& value);

} // namespace orvante::shell
