#include "shell/win32/taskbar_progress.hpp"

#include <chrono>

namespace orvante::shell::win32 {

namespace {

// Another of the window's timers must not take this id.
constexpr UINT_PTR progress_timer = 0x0D1A;

ProgressReport::Clock::time_point now() {
    return ProgressReport::Clock::now();
}

} // namespace

TaskbarProgress::~TaskbarProgress() {
    (void)::KillTimer(m_window, progress_timer);
}

void TaskbarProgress::update(std::uint64_t id, std::uint64_t received,
                             std::optional<std::uint64_t> total) {
    apply(m_report.update(id, received, total, now()));
}

void TaskbarProgress::finish(std::uint64_t id, bool success) {
    apply(m_report.finish(id, success, now()));
}

bool TaskbarProgress::on_timer(WPARAM timer) {
    if (timer != progress_timer) {
        return false;
    }
    (void)::KillTimer(m_window, progress_timer);
    apply(m_report.wake(now()));
    return true;
}

void TaskbarProgress::apply(std::optional<ProgressDisplay> display) {
    if (display) {
        show(*display);
    }
    const auto next = m_report.next_wake();
    if (!next) {
        (void)::KillTimer(m_window, progress_timer);
        return;
    }
    using std::chrono::milliseconds;
    const auto wait = std::chrono::ceil<milliseconds>(*next - now()).count();
    // SetTimer replaces the earlier one; a timer that cannot be set leaves the last display.
    (void)::SetTimer(m_window, progress_timer, static_cast<UINT>(wait > 0 ? wait : 1), nullptr);
}

ITaskbarList3* TaskbarProgress::taskbar() {
    if (m_taskbar || m_unavailable) {
        return m_taskbar.Get();
    }
    ComPtr<ITaskbarList3> made;
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ITaskbarList3,
                                  reinterpret_cast<void**>(made.GetAddressOf()))) ||
        !made || FAILED(made->HrInit())) {
        m_unavailable = true; // no shell taskbar (a server core, a kiosk): progress is not shown
        return nullptr;
    }
    m_taskbar = made;
    return m_taskbar.Get();
}

void TaskbarProgress::show(const ProgressDisplay& display) {
    ITaskbarList3* list = taskbar();
    if (list == nullptr) {
        return;
    }
    // A button that refuses a state keeps its last one; there is nothing better to show.
    HRESULT result = S_OK;
    switch (display.kind) {
    case ProgressDisplay::Kind::none:
        result = list->SetProgressState(m_window, TBPF_NOPROGRESS);
        break;
    case ProgressDisplay::Kind::indeterminate:
        result = list->SetProgressState(m_window, TBPF_INDETERMINATE);
        break;
    case ProgressDisplay::Kind::error:
        // The error colour shows on a full bar.
        result = list->SetProgressState(m_window, TBPF_ERROR);
        if (SUCCEEDED(result)) {
            result = list->SetProgressValue(m_window, 1, 1);
        }
        break;
    case ProgressDisplay::Kind::fraction:
        // SetProgressValue leaves the error state as it is: the state first.
        if (m_shown != ProgressDisplay::Kind::fraction) {
            result = list->SetProgressState(m_window, TBPF_NORMAL);
        }
        if (SUCCEEDED(result)) {
            result = list->SetProgressValue(m_window, display.completed, display.total);
        }
        break;
    }
    if (SUCCEEDED(result)) {
        m_shown = display.kind;
    }
}

} // namespace orvante::shell::win32
