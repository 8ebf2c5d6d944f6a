#include "shell/url.hpp"

#include <cstddef>
#include <cstdint>

#include "check.hpp"

using orvante::shell::Url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto url = Url::parse(fuzz_bytes(data, size));
    if (!url) {
        return 0;
    }
    // Every percent-encode set covers non-ASCII, so a serialization is always ASCII.
    for (const char c : url->href()) {
        FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    }

    if (const auto host = url->host()) {
        FUZZ_CHECK(host->find('@') == std::string_view::npos);
        if (host->find(':') != std::string_view::npos) {
            FUZZ_CHECK(host->size() >= 2 && host->front() == '[' && host->back() == ']');
        }
    }

    // What the parser writes, it reads back to the same address.
    const auto again = Url::parse(url->href());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->href() == url->href());
    FUZZ_CHECK(again->scheme() == url->scheme());
    FUZZ_CHECK(again->username() == url->username());
    FUZZ_CHECK(again->password() == url->password());
    FUZZ_CHECK(again->host() == url->host());
    FUZZ_CHECK(again->port() == url->port());
    FUZZ_CHECK(again->path() == url->path());
    FUZZ_CHECK(again->query() == url->query());
    FUZZ_CHECK(again->fragment() == url->fragment());
    FUZZ_CHECK(again->is_special() == url->is_special());
    // "e:/.." empties a list path and writes "e:", which reads back with an empty opaque path;
    // browsers do the same, so only an empty path may change kind.
    FUZZ_CHECK(again->has_opaque_path() == url->has_opaque_path() || url->path().empty());
    return 0;
}
