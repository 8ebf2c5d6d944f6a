#pragma once

#include "shell/status.hpp"
#include "shell/win32/handles.hpp"

#include <WebView2.h>
#include <windows.h>

namespace orvante::shell::win32 {

inline constexpr const wchar_t* loader_file_name = L"WebView2Loader.dll";

// WebView2Loader.dll from the program's own folder, loaded at run time: the SDK's import library
// is built for MSVC, and a missing loader must be a message of ours rather than the system's
// "DLL not found" dialog.
class WebView2Loader {
public:
    static Expected<WebView2Loader> load();

    // Fails, saying so, when no WebView2 Runtime is installed.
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
