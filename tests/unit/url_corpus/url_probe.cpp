// Reads one address per line on standard input and prints how it parses, one JSON object a line.
#include "shell/text.hpp"
#include "shell/url.hpp"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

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
            const auto step = orvante::shell::decode_utf8(text, i);
            if (step.value) {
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
