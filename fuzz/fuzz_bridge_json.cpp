#include "shell/json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.hpp"

using namespace orvante::shell;

namespace {

// A scalar is depth 0; each array or object around it adds one.
std::size_t depth_of(const JsonValue& value) {
    std::size_t inner = 0;
    if (const JsonArray* array = value.if_array()) {
        for (const JsonValue& item : *array) {
            inner = std::max(inner, depth_of(item));
        }
        return inner + 1;
    }
    if (const JsonObject* object = value.if_object()) {
        for (const auto& member : *object) {
            inner = std::max(inner, depth_of(member.second));
        }
        return inner + 1;
    }
    return 0;
}

std::string wrapped(std::size_t levels, const std::string& text) {
    return std::string(levels, '[') + text + std::string(levels, ']');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = parse_json(fuzz_bytes(data, size));
    if (!value) {
        return 0;
    }
    const std::size_t depth = depth_of(value.value());
    FUZZ_CHECK(depth <= json_max_depth);

    const std::string written = to_json(value.value());
    const auto again = parse_json(written);
    FUZZ_CHECK(static_cast<bool>(again));
    FUZZ_CHECK(again.value() == value.value());
    // Compact output is canonical: writing it again changes nothing.
    FUZZ_CHECK(to_json(again.value()) == written);

    // The limit sits exactly at json_max_depth levels.
    FUZZ_CHECK(static_cast<bool>(parse_json(wrapped(json_max_depth - depth, written))));
    FUZZ_CHECK(!static_cast<bool>(parse_json(wrapped(json_max_depth - depth + 1, written))));
    return 0;
}
