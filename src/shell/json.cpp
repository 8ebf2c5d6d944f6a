#include "shell/json.hpp"

#include "shell/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <unordered_map>

namespace orvante::shell {

const JsonValue* JsonValue::find(std::string_view key) const {
    const JsonObject* members = if_object();
    if (members == nullptr) {
        return nullptr;
    }
    const auto found = std::find_if(members->begin(), members->end(),
                                    [key](const auto& member) { return member.first == key; });
    return found != members->end() ? &found->second : nullptr;
}

void JsonValue::set(std::string key, JsonValue value) {
    if (!std::holds_alternative<JsonObject>(m_value)) {
        m_value = JsonObject{};
    }
    auto& members = std::get<JsonObject>(m_value);
    const auto found = std::find_if(members.begin(), members.end(),
                                    [&key](const auto& member) { return member.first == key; });
    if (found != members.end()) {
        found->second = std::move(value);
    } else {
        members.emplace_back(std::move(key), std::move(value));
    }
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    return a.m_value == b.m_value;
}

namespace {

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a number that from_chars found out of range is too large (rather than too close to
// zero): its decimal order of magnitude, from the first significant digit and the exponent.
bool is_overflow(std::string_view integer, std::string_view fraction, std::string_view exponent) {
    const std::string digits = std::string(integer) + std::string(fraction);
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return false;
    }
    std::int64_t exponent_value = 0;
    bool negative = false;
    for (const char c : exponent) {
        if (c == '-') {
            negative = true;
        } else if (is_digit(c)) {
            // Clamped: anything past a million is out of range either way.
            exponent_value = std::min<std::int64_t>(exponent_value * 10 + (c - '0'), 1'000'000);
        }
    }
    const std::int64_t magnitude = static_cast<std::int64_t>(integer.size()) -
                                   static_cast<std::int64_t>(first) - 1 +
                                   (negative ? -exponent_value : exponent_value);
    return magnitude >= 0;
}

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // A JSON text of RFC 8259 section 2, in UTF-8 as section 8.1 has it:
    // https://www.rfc-editor.org/rfc/rfc8259#section-2
    Expected<JsonValue> read_document() {
        if (!is_valid_utf8(m_text)) {
            return Expected<JsonValue>::failure("invalid JSON: the text is not valid UTF-8");
        }
        skip_space();
        std::optional<JsonValue> value = read_value(0);
        if (value) {
            skip_space();
            if (m_at != m_text.size()) {
                fail("unexpected content after the value");
                value.reset();
            }
        }
        if (!value) {
            return Expected<JsonValue>::failure("invalid JSON at byte " + std::to_string(m_at) +
                                                ": " + m_error);
        }
        return std::move(*value);
    }

private:
    std::optional<JsonValue> fail(std::string message) {
        if (m_error.empty()) {
            m_error = std::move(message);
        }
        return std::nullopt;
    }

    bool at_end() const { return m_at >= m_text.size(); }
    char peek() const { return at_end() ? '\0' : m_text[m_at]; }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++m_at;
        }
    }

    bool consume_word(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    std::optional<JsonValue> read_value(std::size_t depth) {
        if (at_end()) {
            return fail("unexpected end of the text");
        }
        switch (peek()) {
        case '{':
            return read_object(depth + 1);
        case '[':
            return read_array(depth + 1);
        case '"': {
            auto text = read_string();
            return text ? std::optional<JsonValue>(std::move(*text)) : std::nullopt;
        }
        case 't':
            return consume_word("true") ? std::optional<JsonValue>(true) : fail("invalid literal");
        case 'f':
            return consume_word("false") ? std::optional<JsonValue>(false)
                                         : fail("invalid literal");
        case 'n':
            return consume_word("null") ? std::optional<JsonValue>(nullptr)
                                        : fail("invalid literal");
        default:
            if (peek() == '-' || is_digit(peek())) {
                return read_number();
            }
            return fail("unexpected character");
        }
    }

    // RFC 8259 section 5; the depth limit is one that section 9 allows:
    // https://www.rfc-editor.org/rfc/rfc8259#section-9
    std::optional<JsonValue> read_array(std::size_t depth) {
        if (depth > json_max_depth) {
            return fail("nested deeper than " + std::to_string(json_max_depth) + " levels");
        }
        ++m_at; // '['
        JsonArray items;
        skip_space();
        if (peek() == ']') {
            ++m_at;
            return JsonValue(std::move(items));
        }
        while (true) {
            skip_space();
            auto item = read_value(depth);
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
            skip_space();
            if (peek() == ',') {
                ++m_at;
            } else if (peek() == ']') {
                ++m_at;
                return JsonValue(std::move(items));
            } else {
                return fail("expected ',' or ']'");
            }
        }
    }

    // RFC 8259 section 4, which leaves repeated names open:
    // https://www.rfc-editor.org/rfc/rfc8259#section-4
    std::optional<JsonValue> read_object(std::size_t depth) {
        if (depth > json_max_depth) {
            return fail("nested deeper than " + std::to_string(json_max_depth) + " levels");
        }
        ++m_at; // '{'
        JsonObject members;
        // Where each name sits, so that a repeated one is found without a scan: a message of
        // many members would otherwise take seconds.
        std::unordered_map<std::string, std::size_t> positions;
        skip_space();
        if (peek() == '}') {
            ++m_at;
            return JsonValue(std::move(members));
        }
        while (true) {
            skip_space();
            if (peek() != '"') {
                return fail("expected a member name");
            }
            auto key = read_string();
            if (!key) {
                return std::nullopt;
            }
            skip_space();
            if (peek() != ':') {
                return fail("expected ':'");
            }
            ++m_at;
            skip_space();
            auto value = read_value(depth);
            if (!value) {
                return std::nullopt;
            }
            const auto [position, added] = positions.try_emplace(*key, members.size());
            if (added) {
                members.emplace_back(std::move(*key), std::move(*value));
            } else {
                members[position->second].second = std::move(*value);
            }
            skip_space();
            if (peek() == ',') {
                ++m_at;
            } else if (peek() == '}') {
                ++m_at;
                return JsonValue(std::move(members));
            } else {
                return fail("expected ',' or '}'");
            }
        }
    }

    std::optional<unsigned> read_hex4() {
        if (m_at + 4 > m_text.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        const char* begin = m_text.data() + m_at;
        const auto [end, error] = std::from_chars(begin, begin + 4, value, 16);
        // from_chars would also take a sign or fewer digits.
        if (error != std::errc{} || end != begin + 4 || *begin == '-' || *begin == '+') {
            return std::nullopt;
        }
        m_at += 4;
        return value;
    }

    // RFC 8259 section 7: https://www.rfc-editor.org/rfc/rfc8259#section-7
    std::optional<std::string> read_string() {
        ++m_at; // '"'
        std::string out;
        while (true) {
            if (at_end()) {
                fail("unterminated string");
                return std::nullopt;
            }
            const char c = m_text[m_at];
            if (c == '"') {
                ++m_at;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in a string");
                return std::nullopt;
            }
            if (c != '\\') {
                out.push_back(c);
                ++m_at;
                continue;
            }
            ++m_at;
            const char escape = peek();
            ++m_at;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escape);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u':
                if (!read_unicode_escape(out)) {
                    fail("invalid \\u escape");
                    return std::nullopt;
                }
                break;
            default:
                --m_at;
                fail("invalid escape");
                return std::nullopt;
            }
        }
    }

    // After "\u": one code unit, or a surrogate pair written as two escapes (RFC 8259 section 7;
    // section 8.2 leaves an unpaired surrogate to the reader).
    bool read_unicode_escape(std::string& out) {
        const auto unit = read_hex4();
        if (!unit) {
            return false;
        }
        char32_t code_point = *unit;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            code_point = 0xFFFD;
            if (m_text.substr(m_at, 2) == "\\u") {
                const std::size_t before = m_at;
                m_at += 2;
                const auto low = read_hex4();
                if (!low) {
                    return false;
                }
                if (*low >= 0xDC00 && *low <= 0xDFFF) {
                    code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                } else {
                    m_at = before; // not a pair: the next escape stands on its own
                }
            }
        } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
            code_point = 0xFFFD;
        }
        append_utf8(out, code_point);
        return true;
    }

    // RFC 8259 section 6: https://www.rfc-editor.org/rfc/rfc8259#section-6
    std::optional<JsonValue> read_number() {
        const std::size_t begin = m_at;
        if (peek() == '-') {
            ++m_at;
        }
        const std::size_t integer_begin = m_at;
        if (peek() == '0') {
            ++m_at;
        } else if (is_digit(peek())) {
            while (is_digit(peek())) {
                ++m_at;
            }
        } else {
            return fail("invalid number");
        }
        const std::string_view integer = m_text.substr(integer_begin, m_at - integer_begin);
        std::string_view fraction;
        if (peek() == '.') {
            const std::size_t fraction_begin = ++m_at;
            while (is_digit(peek())) {
                ++m_at;
            }
            if (m_at == fraction_begin) {
                return fail("invalid number");
            }
            fraction = m_text.substr(fraction_begin, m_at - fraction_begin);
        }
        std::string_view exponent;
        if (peek() == 'e' || peek() == 'E') {
            const std::size_t exponent_begin = ++m_at;
            if (peek() == '+' || peek() == '-') {
                ++m_at;
            }
            const std::size_t digits_begin = m_at;
            while (is_digit(peek())) {
                ++m_at;
            }
            if (m_at == digits_begin) {
                return fail("invalid number");
            }
            exponent = m_text.substr(exponent_begin, m_at - exponent_begin);
        }
        double value = 0;
        const char* first = m_text.data() + begin;
        const char* last = m_text.data() + m_at;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc::result_out_of_range) {
            if (is_overflow(integer, fraction, exponent)) {
                m_at = begin;
                return fail("number out of range");
            }
            // Too close to zero for a double: JavaScript reads it as zero too.
            return JsonValue(m_text[begin] == '-' ? -0.0 : 0.0);
        }
        if (error != std::errc{} || end != last) {
            m_at = begin;
            return fail("invalid number");
        }
        return JsonValue(value);
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::string m_error;
};

// Written through printf rather than std::to_chars(double): the shortest-form formatter alone
// would add 170 KB to the statically linked Windows program. Reading back goes through
// from_chars, which the parser links anyway.
void write_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    std::array<char, 400> buffer{};
    // As JavaScript writes them: integers below 10^21 in full, without an exponent; -0 as 0.
    if (value == std::trunc(value) && std::fabs(value) < 1e21) {
        if (value == 0) {
            out += '0';
            return;
        }
        const int length = std::snprintf(buffer.data(), buffer.size(), "%.0f", value);
        out.append(buffer.data(), static_cast<std::size_t>(length));
        return;
    }
    // The fewest significant digits that read back as the same double.
    std::string text;
    for (int precision = 1; precision <= 17; ++precision) {
        const int length = std::snprintf(buffer.data(), buffer.size(), "%.*g", precision, value);
        text.clear();
        // The C library writes the current locale's decimal separator (GTK sets the locale),
        // which may be several bytes: whatever is not a digit, sign or exponent is that.
        for (const char c : std::string_view(buffer.data(), static_cast<std::size_t>(length))) {
            if (is_digit(c) || c == '-' || c == '+' || c == 'e') {
                text += c;
            } else if (text.empty() || text.back() != '.') {
                text += '.';
            }
        }
        double back = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
        if (error == std::errc{} && end == text.data() + text.size() && back == value) {
            break;
        }
    }
    out += text;
}

// RFC 8259 section 7: https://www.rfc-editor.org/rfc/rfc8259#section-7
void write_string(std::string& out, std::string_view text) {
    const std::string valid = is_valid_utf8(text) ? std::string() : utf8_lossy(text);
    const std::string_view source = valid.empty() ? text : std::string_view(valid);
    constexpr std::string_view hex = "0123456789abcdef";
    out.push_back('"');
    for (const char c : source) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out.push_back(hex[static_cast<unsigned char>(c) >> 4]);
                out.push_back(hex[static_cast<unsigned char>(c) & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

void write_value(std::string& out, const JsonValue& value) {
    switch (value.kind()) {
    case JsonValue::Kind::null:
        out += "null";
        return;
    case JsonValue::Kind::boolean:
        out += *value.if_bool() ? "true" : "false";
        return;
    case JsonValue::Kind::number:
        write_number(out, *value.if_number());
        return;
    case JsonValue::Kind::string:
        write_string(out, *value.if_string());
        return;
    case JsonValue::Kind::array: {
        out.push_back('[');
        bool first = true;
        for (const JsonValue& item : *value.if_array()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            write_value(out, item);
        }
        out.push_back(']');
        return;
    }
    case JsonValue::Kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : *value.if_object()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            write_string(out, key);
            out.push_back(':');
            write_value(out, member);
        }
        out.push_back('}');
        return;
    }
    }
}

} // namespace

Expected<JsonValue> parse_json(std::string_view text) {
    return Reader(text).read_document();
}

std::string to_json(const JsonValue& value) {
    std::string out;
    write_value(out, value);
    return out;
}

} // namespace orvante::shell
