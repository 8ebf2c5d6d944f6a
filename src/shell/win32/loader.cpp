#include "shell/win32/loader.hpp"

#include "shell/win32/win32_text.hpp"

#include <array>
#include <charconv>
#include <string>

namespace orvante::shell::win32 {

namespace {

// GetProcAddress gives every export one type; the extra cast through a function type with no
// parameters keeps GCC's -Wcast-function-type quiet.
template <typename Function> Function export_of(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

} // namespace

Expected<WebView2Loader> WebView2Loader::load() {
    const std::wstring path = program_folder() + loader_file_name;
    // A full path: neither the current directory nor PATH is searched for the loader.
    UniqueModule module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
        return Expected<WebView2Loader>::failure(
            "the WebView2 loader " + narrow(path) +
            " could not be loaded: " + system_error_text(::GetLastError()));
    }
    const auto create =
        export_of<CreateEnvironment>(module.get(), "CreateCoreWebView2EnvironmentWithOptions");
    const auto version =
        export_of<BrowserVersion>(module.get(), "GetAvailableCoreWebView2BrowserVersionString");
    if (create == nullptr || version == nullptr) {
        return Expected<WebView2Loader>::failure(
            "the WebView2 loader " + narrow(path) +
            " lacks the functions of the SDK it was built for");
    }
    return WebView2Loader(std::move(module), create, version);
}

std::string RuntimeVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
           std::to_string(patch);
}

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
    const std::string ascii = narrow(text);
    const char* at = ascii.data();
    const char* const end = ascii.data() + ascii.size();
    RuntimeVersion version;
    const std::array parts{&version.major, &version.minor, &version.build, &version.patch};
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) {
            if (at == end || *at != '.') {
                return std::nullopt;
            }
            ++at;
        }
        const auto [next, error] = std::from_chars(at, end, *parts[index]);
        if (error != std::errc{}) {
            return std::nullopt;
        }
        at = next;
    }
    if (at != end && *at != ' ') {
        return std::nullopt;
    }
    return version;
}

Status WebView2Loader::check_runtime() const {
    wchar_t* raw = nullptr;
    const HRESULT result = m_version(nullptr, &raw);
    const CoTaskString version(raw);
    if (FAILED(result) || !version || *version == L'\0') {
        return Status::failure(
            "the Microsoft Edge WebView2 Runtime is not installed; install it and start the "
            "program again (" +
            (FAILED(result) ? hresult_text(result) : std::string("no version found")) + ")");
    }
    // Older runtimes lack interfaces the program needs, and would fail later with an error
    // that names an interface rather than the update that mends it. A version that does not
    // read is left to those checks.
    if (const auto installed = parse_runtime_version(version.get());
        installed && *installed < oldest_supported_runtime) {
        return Status::failure("the Microsoft Edge WebView2 Runtime " + narrow(version.get()) +
                               " is too old: this program needs " +
                               oldest_supported_runtime.text() +
                               " or later; update it and start the program again");
    }
    return Status::ok();
}

HRESULT WebView2Loader::create_environment(
    const wchar_t* user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    return m_create(nullptr, user_data_folder, options, handler);
}

} // namespace orvante::shell::win32
