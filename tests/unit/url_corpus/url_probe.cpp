// Reads one address per line on standard input and prints how it parses, one JSON object a line.
#include "shell/url.hpp"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Utf8Step {
    std::size_t length; // bytes consumed
    bool valid;         // false: those bytes read as one U+FFFD, as a web decoder reads them
};

Utf8Step next_utf8(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead < 0x80) {
        return {1, true};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        lower = lead == 0xE0 ? 0xA0 : lower;
        upper = lead == 0xED ? 0x9F : upper;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        lower = lead == 0xF0 ? 0x90 : lower;
        upper = lead == 0xF4 ? 0x8F : upper;
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (i + k >= text.size()) {
            return {k, false};
        }
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if (byte < lower || byte > upper) {
            return {k, false};
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return {needed + 1, true};
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            constexpr std::string_view hex = "0123456789abcdef";
            out += R"(\u00)";
            out += hex[byte >> 4];
            out += hex[byte & 0xFU];
            ++i;
        } else {
            const Utf8Step step = next_utf8(text, i);
            if (step.valid) {
                out.append(text.substr(i, step.length));
            } else {
                out += R"(\ufffd)";
            }
            i += step.length;
        }
    }
    out += '"';
}

void write_optional(std::string& out, std::optional<std::string_view> text) {
    if (text) {
        write_string(out, *text);
    } else {
        out += "null";
    }
}

std::string describe(std::string_view input) {
    std::string out = "{";
    const auto key = [&out](std::string_view name) {
        if (out.size() > 1) {
            out += ',';
        }
        write_string(out, name);
        out += ':';
    };
    key("input");
    write_string(out, input);
    const auto url = orvante::shell::Url::parse(input);
    key("ok");
    out += url ? "true" : "false";
    if (url) {
        key("href");
        write_string(out, url->href());
        key("scheme");
        write_string(out, url->scheme());
        key("username");
        write_string(out, url->username());
        key("password");
        write_string(out, url->password());
        key("host");
        write_optional(out, url->host());
        key("port");
        out += url->port() ? std::to_string(*url->port()) : "null";
        key("pathname");
        write_string(out, url->path());
        key("query");
        write_optional(out, url->query());
        key("fragment");
        write_optional(out, url->fragment());
    }
    return out + '}';
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << describe(line) << '\n';
    }
    return std::cout.good() ? 0 : 1;
}
