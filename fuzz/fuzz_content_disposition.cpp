#include "shell/content_disposition.hpp"
#include "shell/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "check.hpp"

using namespace orvante;

namespace {

std::string percent_encoded(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
        out += escape;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz_bytes(data, size);

    // Any header: a name, when there is one, is text.
    if (const auto name = shell::content_disposition_filename(bytes)) {
        FUZZ_CHECK(!name->empty());
        FUZZ_CHECK(shell::is_valid_utf8(*name));
    }

    // The same bytes as a name, encoded both ways in one header, read back as they were.
    if (!bytes.empty() && shell::is_valid_utf8(bytes)) {
        std::string quoted;
        for (const char c : bytes) {
            if (c == '"' || c == '\\') {
                quoted += '\\';
            }
            quoted += c;
        }
        const std::string header =
            "attachment; filename=\"" + quoted + "\"; filename*=UTF-8'es'" + percent_encoded(bytes);
        FUZZ_CHECK(shell::content_disposition_filename(header) == std::string(bytes));
        FUZZ_CHECK(shell::content_disposition_filename("attachment; filename=\"" + quoted + "\"") ==
                   std::string(bytes));
    }
    return 0;
}
