// The download operation: the runtime's side (driven by the steps) writes the bytes to
// RESULT_PATH.crdownload and renames it over the result path at the end.

#include <shlobj.h>

#include <utility>
#include <vector>

#include "args.hpp"
#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

namespace {

class File {
public:
    explicit File(HANDLE handle) : m_handle(handle) {}
    ~File() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_handle);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }
    explicit operator bool() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

std::wstring parent_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

} // namespace

Download::Download(std::string id, std::shared_ptr<Scope> browser, std::wstring uri,
                   std::wstring mime, std::wstring disposition, INT64 total)
    : Implementation("download", std::move(id), std::move(browser)), m_uri(std::move(uri)),
      m_disposition(std::move(disposition)), m_mime(std::move(mime)), m_total(total) {}

const void* Download::table() {
    using Table = TableOf<ICoreWebView2DownloadOperation>;
    using Self = Download;
    static const auto vtable = Vtable<ICoreWebView2DownloadOperation>()
                                   .WV2_EVENT(BytesReceivedChanged)
                                   .WV2_EVENT(EstimatedEndTimeChanged)
                                   .WV2_EVENT(StateChanged)
                                   .WV2_GETTER(Uri, m_uri)
                                   .WV2_GETTER(ContentDisposition, m_disposition)
                                   .WV2_GETTER(MimeType, m_mime)
                                   .WV2_GETTER(TotalBytesToReceive, m_total)
                                   .WV2_GETTER(BytesReceived, m_received)
                                   .WV2_GETTER(EstimatedEndTime, m_end_time)
                                   .WV2_GETTER(ResultFilePath, m_result_path)
                                   .WV2_GETTER(State, m_state)
                                   .WV2_GETTER(InterruptReason, m_reason)
                                   .WV2_SLOT(Cancel, Self::cancel)
                                   .WV2_SLOT(Pause, Self::pause)
                                   .WV2_SLOT(Resume, Self::resume)
                                   .WV2_GETTER(CanResume, m_can_resume);
    return vtable.get();
}

Face* Download::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2DownloadOperation) ? face() : nullptr;
}

bool Download::ended() const {
    return m_blocked || m_held || m_state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ||
           (m_state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED && m_can_resume == FALSE);
}

void Download::begin() {
    // The default folder is created with the first download into it.
    const std::wstring folder = parent_of(m_result_path);
    if (!folder.empty() && ::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        (void)::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    }
    File file(::CreateFileW(temporary_path().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file && SimulatedRuntime::get().setup().cancel_keeps_partial) {
        m_writer = std::shared_ptr<void>(file.release(), [](HANDLE open) { ::CloseHandle(open); });
    }
    if (!file && !m_writer) {
        log_event("download_error", {{"object", name()},
                                     {"message", "the temporary file could not be made"},
                                     {"path", utf8(temporary_path())}});
        m_state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
        m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
        m_can_resume = FALSE;
        raise_state_changed();
    }
}

void Download::write_up_to(INT64 bytes) {
    if (bytes <= m_received) {
        return;
    }
    if (m_writer) {
        write_at_end(m_writer.get(), bytes);
        return;
    }
    const File file(::CreateFileW(temporary_path().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        log_event("download_error", {{"object", name()},
                                     {"message", "the temporary file could not be opened"},
                                     {"path", utf8(temporary_path())}});
        return;
    }
    write_at_end(file.get(), bytes);
}

// From the bytes received so far up to `bytes`.
void Download::write_at_end(HANDLE file, INT64 bytes) {
    LARGE_INTEGER at{};
    at.QuadPart = m_received;
    (void)::SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    std::vector<char> chunk;
    while (m_received < bytes) {
        const INT64 count = std::min<INT64>(bytes - m_received, 65536);
        chunk.resize(static_cast<std::size_t>(count));
        for (INT64 i = 0; i < count; ++i) {
            const INT64 offset = m_received + i;
            chunk[static_cast<std::size_t>(i)] = offset < static_cast<INT64>(m_content.size())
                                                     ? m_content[static_cast<std::size_t>(offset)]
                                                     : static_cast<char>(offset % 251);
        }
        DWORD written = 0;
        if (::WriteFile(file, chunk.data(), static_cast<DWORD>(count), &written, nullptr) ==
                FALSE ||
            written != count) {
            log_event("download_error", {{"object", name()}, {"message", "a write failed"}});
            return;
        }
        m_received += count;
    }
}

bool Download::heard(std::string_view event) {
    if (!m_view || !m_view->ended) {
        return true;
    }
    log_event("download_unheard", {{"object", name()}, {"event", std::string(event)}});
    return false;
}

void Download::view_closed(const std::shared_ptr<Scope>& view) {
    if (view != m_view || ended()) {
        return;
    }
    const bool kept = SimulatedRuntime::get().setup().closed_view_handlers_kept;
    if (!kept) {
        m_events.clear();
    }
    log_event("download_view_closed",
              {{"object", name()}, {"handlers", kept ? "silent" : "released"}});
}

void Download::shut_down() {
    if (ended()) {
        return;
    }
    close_writer();
    const bool removed = SimulatedRuntime::get().setup().shutdown_removes_partials;
    if (removed) {
        delete_temporary();
    }
    log_event("download_shut_down",
              {{"object", name()}, {"partial", removed ? "removed" : "kept"}});
}

void Download::raise_state_changed() {
    if (!heard("StateChanged")) {
        return;
    }
    m_events.raise<ICoreWebView2StateChangedEventHandler>("StateChanged", name(),
                                                          as<ICoreWebView2DownloadOperation>(),
                                                          static_cast<IUnknown*>(nullptr));
}

void Download::delete_temporary() {
    close_writer();
    (void)::DeleteFileW(temporary_path().c_str());
}

void Download::receive(INT64 bytes) {
    write_up_to(bytes);
    if (!heard("BytesReceivedChanged")) {
        return;
    }
    m_events.raise<ICoreWebView2BytesReceivedChangedEventHandler>(
        "BytesReceivedChanged", name(), as<ICoreWebView2DownloadOperation>(),
        static_cast<IUnknown*>(nullptr));
}

void Download::interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason, bool can_resume,
                         bool partial_kept) {
    m_state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    m_reason = reason;
    m_can_resume = can_resume ? TRUE : FALSE;
    if (!can_resume) {
        close_writer(); // the end: the file is let go before the program hears of it
    }
    if (!can_resume && !partial_kept) {
        delete_temporary();
    }
    raise_state_changed();
}

void Download::set_resume_outcome(ResumeOutcome outcome, int times) {
    m_resume_outcome = outcome;
    m_resume_outcome_times = times;
}

void Download::leave_partial_at_result_path() {
    (void)::CopyFileW(temporary_path().c_str(), m_result_path.c_str(), FALSE);
}

void Download::hold_behind_warning() {
    m_held = true;
    log_event("download_held", {{"object", name()}});
}

void Download::resume_by_runtime() {
    // A temporary file deleted meanwhile means starting over.
    if (::GetFileAttributesW(temporary_path().c_str()) == INVALID_FILE_ATTRIBUTES) {
        m_received = 0;
        const File file(::CreateFileW(temporary_path().c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    m_state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    m_can_resume = FALSE;
    raise_state_changed();
}

void Download::complete(std::optional<INT64> received) {
    write_up_to(received.value_or(std::max(m_total, m_received)));
    if (received) {
        m_received = *received; // a cut transfer reported complete keeps its short count
    }
    close_writer();
    if (::MoveFileExW(temporary_path().c_str(), m_result_path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) == FALSE) {
        log_event("download_error", {{"object", name()},
                                     {"message", "the file could not be renamed into place"},
                                     {"path", utf8(m_result_path)}});
        m_state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
        m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
        m_can_resume = FALSE;
        delete_temporary();
        raise_state_changed();
        return;
    }
    log_event("file_written",
              {{"object", name()}, {"path", utf8(m_result_path)}, {"bytes", m_received}});
    m_state = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
    raise_state_changed();
}

void Download::block() {
    m_blocked = true;
    delete_temporary();
    log_event("download_blocked", {{"object", name()}});
}

void Download::cancel_before_start() {
    m_state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
    m_can_resume = FALSE;
}

HRESULT Download::cancel() {
    if (ended() && !m_held) {
        return S_OK; // "no effect if the download is already completed"
    }
    SimulatedRuntime::get().post([self = Ref(this)] {
        if ((!self->ended() || self->m_held) && self->usable()) {
            self->m_held = false;
            self->interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED, false,
                            SimulatedRuntime::get().setup().cancel_keeps_partial);
        }
    });
    return S_OK;
}

HRESULT Download::pause() {
    if (m_state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS || m_blocked) {
        return S_OK;
    }
    SimulatedRuntime::get().post([self = Ref(this)] {
        if (self->m_state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS && self->usable()) {
            self->interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED, true);
        }
    });
    return S_OK;
}

HRESULT Download::resume() {
    if (m_state != COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED || m_can_resume == FALSE) {
        return S_OK; // only a download that can resume does
    }
    ResumeOutcome outcome = ResumeOutcome::goes_on;
    if (m_resume_outcome_times != 0) {
        outcome = m_resume_outcome;
        if (m_resume_outcome_times > 0) {
            --m_resume_outcome_times;
        }
    }
    log_event("resume", {{"object", name()},
                         {"outcome", outcome == ResumeOutcome::goes_on       ? "goes_on"
                                     : outcome == ResumeOutcome::interrupted ? "interrupted"
                                                                             : "refused"}});
    if (outcome == ResumeOutcome::refused) {
        return E_FAIL;
    }
    SimulatedRuntime::get().post([self = Ref(this), outcome] {
        if (self->m_state != COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED ||
            self->m_can_resume == FALSE || !self->usable()) {
            return;
        }
        const COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = self->m_reason;
        self->resume_by_runtime();
        if (outcome == ResumeOutcome::interrupted) {
            SimulatedRuntime::get().post([self, reason] {
                if (self->m_state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS && self->usable()) {
                    self->interrupt(reason, true);
                }
            });
        }
    });
    return S_OK;
}

} // namespace orvante::testing::webview2
