#include "shell/win32/win32_platform.hpp"

#include "shell/win32/handles.hpp"
#include "shell/win32/icon.hpp"
#include "shell/win32/win32_bridge.hpp"
#include "shell/win32/win32_process.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/win32_window.hpp"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <knownfolders.h>
#include <shlwapi.h>
#include <string>

namespace orvante::shell::win32 {

// Checked and deleted through one handle, so that nothing written meanwhile is deleted.
void remove_if_empty(const NativePath::string_type& path) {
    const UniqueHandle file = adopt_file_handle(
        ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || ::GetFileInformationByHandle(file.get(), &information) == FALSE ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        information.nFileSizeHigh != 0 || information.nFileSizeLow != 0) {
        return;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    (void)::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                       sizeof disposition);
}

std::optional<NativePath> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    const CoTaskString path(raw); // freed whether the call succeeded or not
    if (FAILED(result) || !path || *path == L'\0') {
        return std::nullopt;
    }
    return NativePath(path.get());
}

Status Win32Platform::build_window(const AppHandle& app, WindowDescription description) {
    if (!m_loader) {
        auto loaded = WebView2Loader::load();
        if (!loaded) {
            return Status::failure(loaded.error());
        }
        m_loader = std::make_unique<WebView2Loader>(std::move(loaded).value());
    }
    if (Status runtime = m_loader->check_runtime(); !runtime) {
        return runtime;
    }
    if (!m_bridge) {
        m_bridge = std::make_shared<Win32BridgeService>(app.context());
    }
    return open_window(WindowSetup{
        .platform = *this,
        .loader = *m_loader,
        .app = app,
        .bridge = m_bridge,
        .user_data_folder = user_data_folder(),
        .failure_prefix = m_in_setup ? "error while running the setup hook: " : "",
        .description = std::move(description),
    });
}

std::optional<NativePath> Win32Platform::user_data_folder() const {
    auto local = known_folder(FOLDERID_LocalAppData);
    if (!local || m_app_identifier.empty()) {
        return std::nullopt; // WebView2's own default beside the program
    }
    return *local / wide(m_app_identifier);
}

void Win32Platform::use_window_icon(const std::optional<RgbaImage>& image) {
    m_window_icon = image ? icon_from_rgba(*image) : UniqueIcon(nullptr);
}

void Win32Platform::window_closed() {
    if (m_open_windows > 0 && --m_open_windows == 0) {
        ::PostQuitMessage(0);
    }
}

// Asked for from WebView2's handlers: the opening itself runs after they have returned.
Status Win32Platform::open_address(std::string_view address) {
    return m_opener.open(wide(address));
}

Status Win32Platform::open_file(std::string_view path) {
    // What can be told now is told now: a file that is not there opens nothing later either.
    const std::wstring target = wide(path);
    if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return Status::failure("the system could not open '" + std::string(path) +
                               "': " + system_error_text(::GetLastError()));
    }
    return m_opener.open(target);
}

std::optional<NativePath> Win32Platform::download_dir() {
    return known_folder(FOLDERID_Downloads);
}

bool Win32Platform::path_is_taken(const NativePath::string_type& path) {
    // The entry itself, not what a link names: a broken link is the user's too.
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

NameClaim Win32Platform::claim_name(const NativePath::string_type& path) {
    // CREATE_NEW fails on any entry; with OPEN_REPARSE_POINT a link is not followed.
    const UniqueHandle file = adopt_file_handle(::CreateFileW(
        path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file) {
        m_held_names.hold(path);
        return NameClaim::claimed;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || path_is_taken(path)
               ? NameClaim::taken
               : NameClaim::unknown;
}

void Win32Platform::release_name(const NativePath::string_type& path) {
    m_held_names.release(path);
}

void Win32Platform::keep_name(const NativePath::string_type& path) {
    m_held_names.keep(path);
}

void Win32Platform::release_held_names() {
    m_held_names.release_all();
}

bool Win32Platform::same_file_name(const std::wstring& left, const std::wstring& right) {
    if (left.size() > INT_MAX || right.size() > INT_MAX) {
        return false;
    }
    // NTFS compares names ordinally, ignoring case.
    return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

FileNameRules Win32Platform::file_name_rules(const NativePath& folder) {
    // The web view keeps every path it writes within MAX_PATH - 1 units, as its own downloads
    // do: the name follows the folder and a separator.
    const std::size_t used = (folder / L"").native().size();
    std::size_t longest = MAX_PATH - 1 > used ? MAX_PATH - 1 - used : 0;
    std::wstring volume(MAX_PATH + 1, L'\0');
    DWORD component = 0;
    if (::GetVolumePathNameW(folder.c_str(), volume.data(), static_cast<DWORD>(volume.size())) !=
            FALSE &&
        ::GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, &component, nullptr, nullptr,
                                0) != FALSE &&
        component > 0) {
        longest = std::min<std::size_t>(longest, component);
    }
    return {NameSystem::windows, longest};
}

bool Win32Platform::is_dangerous_file_type(const NativePath& path) {
    // Windows drops trailing dots and spaces from names: "setup.exe. " is "setup.exe".
    std::wstring name = path.filename().native();
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
        name.pop_back();
    }
    const std::wstring extension = NativePath(name).extension().native();
    return !extension.empty() && ::AssocIsDangerous(extension.c_str()) != FALSE;
}

void Win32Platform::publish_files(const std::vector<NativePath>& files) {
    run_and_wait(clipboard_publication(files));
}

} // namespace orvante::shell::win32
