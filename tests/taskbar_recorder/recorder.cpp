// ITaskbarList3 for the tests: every call is one JSON line in the file ORVANTE_TASKBAR_LOG names
// (a Windows path), written at once so a killed program keeps its record. Without the variable
// it records nothing and answers S_OK, like a taskbar that shows nothing.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <shobjidl.h>
#include <string>

namespace {

std::atomic<ULONG> live_objects{0};

std::string utf8(LPCWSTR text) {
    if (text == nullptr) {
        return "null";
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
    if (size > 1) {
        (void)::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    }
    std::string quoted = "\"";
    for (const char c : out) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

const char* state_name(TBPFLAG state) {
    switch (state) {
    case TBPF_NOPROGRESS:
        return "NOPROGRESS";
    case TBPF_INDETERMINATE:
        return "INDETERMINATE";
    case TBPF_NORMAL:
        return "NORMAL";
    case TBPF_ERROR:
        return "ERROR";
    case TBPF_PAUSED:
        return "PAUSED";
    }
    return "UNKNOWN";
}

class Log {
public:
    Log() : m_start(::GetTickCount64()) {
        wchar_t path[MAX_PATH * 2];
        const DWORD length = ::GetEnvironmentVariableW(L"ORVANTE_TASKBAR_LOG", path, MAX_PATH * 2);
        if (length > 0 && length < MAX_PATH * 2) {
            m_file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
    }
    ~Log() {
        if (m_file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_file);
        }
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // `fields`: the JSON members after "method", each with its leading comma.
    void write(const char* method, HWND window, const std::string& fields = "") {
        if (m_file == INVALID_HANDLE_VALUE) {
            return;
        }
        const std::string line =
            "{\"ms\": " + std::to_string(::GetTickCount64() - m_start) +
            ", \"thread\": " + std::to_string(::GetCurrentThreadId()) + ", \"method\": \"" +
            method + "\", \"hwnd\": " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) +
            fields + "}\n";
        DWORD written = 0;
        (void)::WriteFile(m_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    ULONGLONG m_start;
};

Log& log() {
    static Log instance;
    return instance;
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class Taskbar final : public ITaskbarList3 {
public:
    Taskbar() { ++live_objects; }
    Taskbar(const Taskbar&) = delete;
    Taskbar& operator=(const Taskbar&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 ||
            iid == IID_ITaskbarList3) {
            *object = static_cast<ITaskbarList3*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            log().write("Release", nullptr);
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE HrInit() override { return note("HrInit", nullptr); }
    HRESULT STDMETHODCALLTYPE AddTab(HWND window) override { return note("AddTab", window); }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) override { return note("DeleteTab", window); }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND window) override {
        return note("ActivateTab", window);
    }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND window) override {
        return note("SetActiveAlt", window);
    }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND window, BOOL full) override {
        return note("MarkFullscreenWindow", window, ", \"full\": " + std::to_string(full));
    }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG completed,
                                               ULONGLONG total) override {
        return note("SetProgressValue", window,
                    ", \"completed\": " + std::to_string(completed) +
                        ", \"total\": " + std::to_string(total));
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG state) override {
        return note("SetProgressState", window,
                    std::string(", \"state\": \"") + state_name(state) + "\"");
    }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND tab, HWND /*mdi*/) override {
        return note("RegisterTab", tab);
    }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND tab) override {
        return note("UnregisterTab", tab);
    }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND tab, HWND /*before*/) override {
        return note("SetTabOrder", tab);
    }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND tab, HWND /*mdi*/, DWORD /*reserved*/) override {
        return note("SetTabActive", tab);
    }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND window, UINT /*count*/,
                                                 LPTHUMBBUTTON /*buttons*/) override {
        return note("ThumbBarAddButtons", window);
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND window, UINT /*count*/,
                                                    LPTHUMBBUTTON /*buttons*/) override {
        return note("ThumbBarUpdateButtons", window);
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND window, HIMAGELIST /*list*/) override {
        return note("ThumbBarSetImageList", window);
    }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON /*icon*/,
                                             LPCWSTR description) override {
        return note("SetOverlayIcon", window, ", \"description\": " + utf8(description));
    }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND window, LPCWSTR tip) override {
        return note("SetThumbnailTooltip", window, ", \"tip\": " + utf8(tip));
    }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND window, RECT* /*clip*/) override {
        return note("SetThumbnailClip", window);
    }

private:
    ~Taskbar() { --live_objects; }

    static HRESULT note(const char* method, HWND window, const std::string& fields = "") {
        log().write(method, window, fields);
        return S_OK;
    }

    std::atomic<ULONG> m_references{1};
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One static factory for the life of the DLL.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* made = new (std::nothrow) Taskbar();
        if (made == nullptr) {
            return E_OUTOFMEMORY;
        }
        log().write("CreateInstance", nullptr);
        const HRESULT result = made->QueryInterface(iid, object);
        made->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL /*lock*/) override { return S_OK; }
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

Factory factory;

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != CLSID_TaskbarList) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return live_objects == 0 ? S_OK : S_FALSE;
}
