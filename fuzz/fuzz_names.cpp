#include "app/downloads.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.hpp"

using namespace orvante;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first eight bytes, when there are that many, pick a second number to try.
    std::uint64_t number = 0;
    std::string_view name = fuzz_bytes(data, size);
    if (size > 8 && data[0] == 0xFF) {
        std::memcpy(&number, data + 1, sizeof number);
        name.remove_prefix(1 + sizeof number);
    }

    const NameParts parts = split_name(name);
    if (!name.empty()) {
        FUZZ_CHECK(!parts.stem.empty());
    }
    if (name != "" && name != "." && name != "..") {
        // Splitting loses nothing.
        FUZZ_CHECK(parts.stem + (parts.extension ? "." + *parts.extension : "") == name);
    }

    const std::string second = numbered_name(parts, 2);
    FUZZ_CHECK(second.find(" (2)") != std::string::npos);
    if (parts.extension) {
        FUZZ_CHECK(second.ends_with("." + *parts.extension));
    }
    if (name.starts_with(clipboard_prefix)) {
        FUZZ_CHECK(second.starts_with(clipboard_prefix));
    }
    // A numbered name splits into the numbered stem and the same extension.
    FUZZ_CHECK(split_name(second) == (NameParts{parts.stem + " (2)", parts.extension}));

    const std::string nth = numbered_name(parts, number);
    FUZZ_CHECK(nth.find(" (" + std::to_string(number) + ")") != std::string::npos);
    FUZZ_CHECK(nth.starts_with(parts.stem));
    return 0;
}
