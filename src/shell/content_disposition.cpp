#include "shell/content_disposition.hpp"

#include "shell/text.hpp"
#include "shell/url.hpp"

#include <cstddef>

namespace orvante::shell {

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// Reads a header's parameters one by one: `name = value` pairs between ';', the value a token
// or a quoted string.
class ParameterReader {
public:
    explicit ParameterReader(std::string_view header) : m_text(header) {
        skip_to_next(); // the disposition type
    }

    struct Parameter {
        std::string_view name;
        std::string value;
        bool quoted = false;
    };

    std::optional<Parameter> next() {
        while (m_at < m_text.size()) {
            Parameter parameter;
            skip_spaces();
            parameter.name = token();
            skip_spaces();
            if (parameter.name.empty() || !take('=')) {
                skip_to_next(); // not a parameter: the next one may be
                continue;
            }
            skip_spaces();
            if (take('"')) {
                parameter.value = quoted_rest();
                parameter.quoted = true;
            } else {
                parameter.value = std::string(token());
            }
            skip_to_next();
            return parameter;
        }
        return std::nullopt;
    }

private:
    void skip_spaces() {
        while (m_at < m_text.size() && is_space(m_text[m_at])) {
            ++m_at;
        }
    }

    bool take(char c) {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // Anything up to a separator this reader knows: enough for tokens and ext-values.
    std::string_view token() {
        const std::size_t begin = m_at;
        while (m_at < m_text.size() && !is_space(m_text[m_at]) && m_text[m_at] != ';' &&
               m_text[m_at] != '=' && m_text[m_at] != '"') {
            ++m_at;
        }
        return m_text.substr(begin, m_at - begin);
    }

    // After the opening quote: up to the closing one, or the end of a header that has none.
    std::string quoted_rest() {
        std::string value;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            if (m_text[m_at] == '\\' && m_at + 1 < m_text.size()) {
                ++m_at;
            }
            value += m_text[m_at++];
        }
        take('"');
        return value;
    }

    // Past the next ';' outside a quoted string.
    void skip_to_next() {
        bool quoted = false;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (quoted && c == '\\') {
                ++m_at;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && c == ';') {
                ++m_at;
                return;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// RFC 8187's ext-value: charset ' [language] ' percent-encoded bytes; text in UTF-8 or nothing.
std::optional<std::string> extended_value(std::string_view value) {
    const std::size_t first = value.find('\'');
    const std::size_t second =
        first == std::string_view::npos ? first : value.find('\'', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view charset = value.substr(0, first);
    const std::string bytes = percent_decode(value.substr(second + 1));
    if (equal_ignoring_case(charset, "UTF-8")) {
        return is_valid_utf8(bytes) ? std::optional(bytes) : std::nullopt;
    }
    if (equal_ignoring_case(charset, "ISO-8859-1")) {
        return latin1_to_utf8(bytes);
    }
    return std::nullopt;
}

std::optional<std::string> nonempty(std::optional<std::string> name) {
    return name && !name->empty() ? name : std::nullopt;
}

} // namespace

std::optional<std::string> content_disposition_filename(std::string_view header) {
    ParameterReader reader(header);
    std::optional<std::string> extended;
    std::optional<std::string> plain;
    while (auto parameter = reader.next()) {
        // The first readable one of each counts; a quoted filename* is not an ext-value.
        if (!extended && !parameter->quoted && equal_ignoring_case(parameter->name, "filename*")) {
            extended = nonempty(extended_value(parameter->value));
        } else if (!plain && equal_ignoring_case(parameter->name, "filename") &&
                   is_valid_utf8(parameter->value)) {
            plain = nonempty(std::move(parameter->value));
        }
    }
    return extended ? extended : plain;
}

} // namespace orvante::shell
