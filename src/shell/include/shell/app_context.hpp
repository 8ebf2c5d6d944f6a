#pragma once

#include "shell/permissions.hpp"
#include "shell/semver.hpp"
#include "shell/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvante::shell {

struct AppSettings {
    std::string product_name;
    std::string app_version;
    // Reverse-domain identifier; also names the per-user data folder of the web view.
    std::string app_identifier;
    // Where the window's page comes from; pages of its scheme, host and port are own content.
    Url frontend_source;
    // The frontend's local development server; carried, never loaded.
    Url dev_address;
    std::vector<std::string> icon_files;
    // No window is declared here: the program creates its one window in code.
    std::vector<std::string> startup_windows;
};

struct PackageDetails {
    std::string package_title;
    SemVer package_version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes, rows top to bottom
};

// Frontend files carried inside the program. This program carries none: the page comes entirely
// from `frontend_source`.
struct EmbeddedAssets {
    struct Asset {
        std::string path;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Asset> files;
};

// Everything the shell needs to know about the application, built once at start-up and then
// read-only (so it may be read from any thread).
struct AppContext {
    AppSettings settings;
    PackageDetails package;
    std::optional<RgbaImage> default_window_icon;
    PageGrant page_grant;
    EmbeddedAssets embedded_assets;
};

} // namespace orvante::shell
