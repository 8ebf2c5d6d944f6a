#include "shell/semver.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace orvante::shell {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Reads MAJOR, MINOR or PATCH at `i`: digits without a leading zero, within uint64.
// Semantic Versioning 2.0.0 (https://semver.org/), item 2.
std::optional<std::uint64_t> read_number(std::string_view text, std::size_t& i) {
    const std::size_t begin = i;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    while (i < text.size() && is_digit(text[i])) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
        ++i;
    }
    if (i == begin || (text[begin] == '0' && i - begin > 1)) {
        return std::nullopt;
    }
    return value;
}

// Dot-separated non-empty identifiers; numeric ones may not have a leading zero where
// `numeric_strict` (pre-release precedence compares them as numbers, so "01" would be ambiguous).
// Semantic Versioning 2.0.0 (https://semver.org/), items 9 and 10.
bool valid_identifiers(std::string_view text, bool numeric_strict) {
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = std::min(text.find('.', begin), text.size());
        const std::string_view identifier = text.substr(begin, end - begin);
        if (identifier.empty()) {
            return false;
        }
        bool numeric = true;
        for (const char c : identifier) {
            if (!is_identifier_char(c)) {
                return false;
            }
            numeric = numeric && is_digit(c);
        }
        if (numeric_strict && numeric && identifier.size() > 1 && identifier[0] == '0') {
            return false;
        }
        if (end == text.size()) {
            return true;
        }
        begin = end + 1;
    }
}

} // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer version;
    std::size_t i = 0;
    const std::array<std::uint64_t*, 3> parts = {&version.major, &version.minor, &version.patch};
    for (std::size_t n = 0; n < 3; ++n) {
        if (n > 0) {
            if (i >= text.size() || text[i] != '.') {
                return std::nullopt;
            }
            ++i;
        }
        const auto value = read_number(text, i);
        if (!value) {
            return std::nullopt;
        }
        *parts[n] = *value;
    }

    const std::size_t plus = std::min(text.find('+', i), text.size());
    if (i < text.size() && text[i] == '-') {
        const std::string_view pre_release = text.substr(i + 1, plus - i - 1);
        if (!valid_identifiers(pre_release, true)) {
            return std::nullopt;
        }
        version.pre_release = pre_release;
    } else if (i != plus) {
        return std::nullopt;
    }
    if (plus < text.size()) {
        const std::string_view build = text.substr(plus + 1);
        if (!valid_identifiers(build, false)) {
            return std::nullopt;
        }
        version.build = build;
    }
    return version;
}

std::string SemVer::to_string() const {
    std::string text =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre_release.empty()) {
        text.append("-").append(pre_release);
    }
    if (!build.empty()) {
        text.append("+").append(build);
    }
    return text;
}

} // namespace orvante::shell
