#include "shell/dangerous_types.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace orvante::shell {

namespace {

constexpr auto dangerous_extensions = std::to_array<std::string_view>(
    {// executables and installers
     "exe", "msi", "msp", "com", "scr", "pif", "cpl", "msc", "jar", "appimage", "deb", "rpm", "run",
     "bin", "apk", "appx", "msix", "dll",
     // scripts
     "bat", "cmd", "ps1", "psm1", "vbs", "vbe", "js", "jse", "wsf", "wsh", "hta", "sh", "bash",
     "zsh", "py", "pl", "rb", "command",
     // shortcuts and launchers
     "lnk", "url", "desktop", "scf", "inf", "reg", "application", "settingcontent-ms",
     // disk images that mount and auto-run
     "iso", "img", "vhd", "vhdx", "dmg", "pkg"});

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

} // namespace

bool is_dangerous_download(const shell::NativePath& path) {
    // Lossy text is enough here: only the ASCII extension is compared.
    std::string name = path_text_lossy(path.filename());
    // Windows drops trailing dots and spaces from file names, so "setup.exe. " is "setup.exe".
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    const std::string extension = lower_ascii(std::string_view(name).substr(dot + 1));
    return std::ranges::find(dangerous_extensions, extension) != dangerous_extensions.end();
}

} // namespace orvante::shell
