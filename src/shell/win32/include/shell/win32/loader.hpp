#pragma once

#include "shell/status.hpp"
#include "shell/win32/handles.hpp"

#include <WebView2.h>
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvante::shell::win32 {

inline constexpr const wchar_t* loader_file_name = L"WebView2Loader.dll";

// A WebView2 Runtime version, "122.0.2365.46": the SDK release 1.0.B.P needs runtime B.P or a
// later one.
struct RuntimeVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    unsigned patch = 0;

    // clang-tidy 14 takes the defaulted comparison's own zero for a null pointer.
    // NOLINTNEXTLINE(modernize-use-nullptr)
    friend auto operator<=>(const RuntimeVersion&, const RuntimeVersion&) = default;
    std::string text() const;
};

// The oldest runtime with everything the program uses: DownloadStarting (SDK 1.0.902), custom
// schemes (1.0.1587) and the request source kinds of ICoreWebView2_22 (1.0.2365).
inline constexpr RuntimeVersion oldest_supported_runtime{122, 0, 2365, 46};

// The four numbers at the start of a version string ("120.0.2210.91 beta" has a channel after
// them); none when it does not start with four.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// WebView2Loader.dll from the program's own folder, loaded at run time: the SDK's import library
// is built for MSVC, and a missing loader must be a message of ours rather than the system's
// "DLL not found" dialog.
class WebView2Loader {
public:
    static Expected<WebView2Loader> load();

    // Fails, saying so, when no WebView2 Runtime is installed or it is older than the oldest
    // supported one.
    Status check_runtime() const;
    HRESULT
    create_environment(const wchar_t* user_data_folder, ICoreWebView2EnvironmentOptions* options,
                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
    using CreateEnvironment = decltype(&::CreateCoreWebView2EnvironmentWithOptions);
    using BrowserVersion = decltype(&::GetAvailableCoreWebView2BrowserVersionString);

    WebView2Loader(UniqueModule module, CreateEnvironment create, BrowserVersion version)
        : m_module(std::move(module)), m_create(create), m_version(version) {}

    UniqueModule m_module;
    CreateEnvironment m_create;
    BrowserVersion m_version;
};

} // namespace orvante::shell::win32
