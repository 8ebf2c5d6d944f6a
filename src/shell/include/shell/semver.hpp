#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvante::shell {

// A semantic version (semver 2.0.0): MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release; // empty when absent
    std::string build;       // empty when absent

    // Strict: no leading zeros in numeric parts, no empty identifiers, no surrounding blanks.
    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

} // namespace orvante::shell
