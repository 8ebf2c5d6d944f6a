#include "shell/content_disposition.hpp"

#include "shell/url.hpp"

namespace orvante::shell {

std::optional<std::string> content_disposition_filename(std::string_view header) {
    for (const std::string_view key : {"filename*=", "filename="}) {
        const std::size_t at = header.find(key);
        if (at == std::string_view::npos) {
            continue;
        }
        std::string_view value = header.substr(at + key.size());
        value = value.substr(0, value.find(';'));
        if (key == "filename*=") {
            const std::size_t quote = value.find("''");
            return percent_decode(quote == std::string_view::npos ? value : value.substr(quote + 2));
        }
        if (value.size() >= 2 && value.front() == '"') {
            return std::string(value.substr(1, value.find('"', 1) - 1));
        }
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace orvante::shell
