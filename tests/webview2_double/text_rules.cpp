#include "text_rules.hpp"

#include <algorithm>
#include <cwctype>
#include <vector>

namespace orvante::testing::webview2 {

namespace {

std::wstring_view trimmed(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::wstring_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::wstring_view::npos) {
            // Let the last star take one more character and try again from there.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

bool origin_pattern_match(std::wstring_view pattern, std::wstring_view origin) {
    // reachable[t]: the pattern read so far can have matched the first t characters.
    std::vector<bool> reachable(origin.size() + 1, false);
    reachable[0] = true;
    for (const wchar_t symbol : pattern) {
        std::vector<bool> next(origin.size() + 1, false);
        for (std::size_t t = 0; t <= origin.size(); ++t) {
            if (!reachable[t]) {
                continue;
            }
            if (symbol == L'*') {
                std::fill(next.begin() + static_cast<std::ptrdiff_t>(t), next.end(), true);
                break;
            }
            if (symbol == L'?') {
                next[t] = true;
            }
            if (t < origin.size() && (symbol == L'?' || symbol == origin[t])) {
                next[t + 1] = true;
            }
        }
        reachable = std::move(next);
    }
    return reachable[origin.size()];
}

bool has_scheme(std::wstring_view uri) {
    const std::size_t colon = uri.find(L':');
    if (colon == 0 || colon == std::wstring_view::npos || std::iswalpha(uri[0]) == 0) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        if (std::iswalnum(uri[i]) == 0 && uri[i] != L'+' && uri[i] != L'-' && uri[i] != L'.') {
            return false;
        }
    }
    return true;
}

HeaderBlock parse_header_block(std::wstring_view block) {
    HeaderBlock parsed;
    while (!block.empty()) {
        const std::size_t end = std::min(block.find(L'\n'), block.size());
        std::wstring_view line = block.substr(0, end);
        block.remove_prefix(std::min(end + 1, block.size()));
        if (!line.empty() && line.back() == L'\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        const std::size_t colon = line.find(L':');
        if (colon == std::wstring_view::npos || trimmed(line.substr(0, colon)).empty()) {
            parsed.refused.emplace_back(line);
            continue;
        }
        parsed.headers.emplace_back(std::wstring(trimmed(line.substr(0, colon))),
                                    std::wstring(trimmed(line.substr(colon + 1))));
    }
    return parsed;
}

} // namespace orvante::testing::webview2
