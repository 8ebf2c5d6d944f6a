#include "simulated_runtime.hpp"

#include <atomic>
#include <exception>

#include "args.hpp"
#include "log.hpp"
#include "program_clock.hpp"
#include "shell_execute.hpp"

namespace orvante::testing::webview2 {

namespace {

constexpr UINT task_message = WM_APP + 1;
constexpr UINT_PTR step_timer = 1;
constexpr UINT step_interval_ms = 10;
constexpr ULONGLONG step_timeout_ms = 20000;
constexpr const wchar_t* window_class = L"ORVANTE.WebView2Double";

std::atomic<DWORD> ui_thread_id{0};
std::atomic<DWORD> loader_thread_id{0};
std::atomic<bool> runtime_made{false};

std::wstring environment_variable(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(length < needed ? length : 0);
    return value;
}

std::optional<std::string> read_file(const std::wstring& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    DWORD read = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &read, nullptr) != FALSE && read > 0) {
        text.append(chunk, read);
    }
    ::CloseHandle(file);
    return text;
}

HINSTANCE this_module() {
    HMODULE module = nullptr;
    (void)::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

} // namespace

void note_loader_thread() {
    loader_thread_id = ::GetCurrentThreadId();
}

bool on_ui_thread() {
    const DWORD ui = ui_thread_id.load();
    return ::GetCurrentThreadId() == (ui != 0 ? ui : loader_thread_id.load());
}

SimulatedRuntime& SimulatedRuntime::get() {
    // Never destroyed: the exit record is written at process detach, after static destructors.
    static SimulatedRuntime* const runtime = new SimulatedRuntime();
    return *runtime;
}

bool runtime_started() {
    return runtime_made.load();
}

SimulatedRuntime::SimulatedRuntime() {
    const std::wstring log_path = environment_variable(L"WEBVIEW2_DOUBLE_LOG");
    if (!log_path.empty()) {
        call_log().open(log_path);
    }
    const std::wstring scenario_path = environment_variable(L"WEBVIEW2_DOUBLE_SCENARIO");
    JsonValue source = nullptr;
    if (!scenario_path.empty()) {
        source = utf8(scenario_path);
        if (const auto text = read_file(scenario_path)) {
            m_scenario = parse_scenario(*text);
        } else {
            m_scenario.errors.push_back("the scenario file could not be read");
        }
    }
    log_event("start", {{"scenario", source},
                        {"steps", m_scenario.steps.size()},
                        {"version", m_scenario.setup.version ? JsonValue(*m_scenario.setup.version)
                                                             : JsonValue(nullptr)}});
    for (const std::string& error : m_scenario.errors) {
        log_event("scenario_error", {{"message", error}});
    }
    runtime_made = true;
}

unsigned SimulatedRuntime::highest(std::string_view kind, unsigned available) const {
    const auto found = setup().interfaces.find(kind);
    return found != setup().interfaces.end() ? std::min(found->second, available) : available;
}

void SimulatedRuntime::claim_ui_thread() {
    if (m_ui_thread != 0) {
        return;
    }
    m_ui_thread = ::GetCurrentThreadId();
    ui_thread_id = m_ui_thread;
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = window_procedure;
    description.hInstance = this_module();
    description.lpszClassName = window_class;
    (void)::RegisterClassExW(&description);
    m_window = ::CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 description.hInstance, nullptr);
    if (m_window == nullptr) {
        log_event("double_error", {{"message", "the message window could not be made"}});
        return;
    }
    ::SetTimer(m_window, step_timer, step_interval_ms, nullptr);
    model_program_shell_execute();
    model_program_clock();
}

void SimulatedRuntime::post(std::function<void()> task) {
    m_tasks.push_back(std::move(task));
    if (m_window == nullptr || ::PostMessageW(m_window, task_message, 0, 0) == FALSE) {
        log_event("double_error", {{"message", "a callback could not be queued"}});
    }
}

void SimulatedRuntime::post_after(ULONGLONG delay_ms, std::function<void()> task) {
    m_later.emplace(::GetTickCount64() + delay_ms, std::move(task));
}

void SimulatedRuntime::run_next_task() {
    if (m_tasks.empty()) {
        return;
    }
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    try {
        task();
    } catch (const std::exception& error) {
        log_event("double_error", {{"message", error.what()}});
    } catch (...) {
        log_event("double_error", {{"message", "a callback failed"}});
    }
}

LRESULT CALLBACK SimulatedRuntime::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) noexcept {
    if (message == task_message) {
        get().run_next_task();
        return 0;
    }
    if (message == WM_TIMER && wparam == step_timer) {
        try {
            get().on_timer();
        } catch (...) {
            log_event("double_error", {{"message", "a step failed"}});
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

const FailureRule* SimulatedRuntime::next_failure(const std::string& call) {
    const unsigned attempt = ++m_attempts[call];
    for (const FailureRule& rule : setup().failures) {
        if (rule.call == call && rule.attempt == attempt) {
            return &rule;
        }
    }
    return nullptr;
}

const NavigationFailure* SimulatedRuntime::next_navigation_failure(const std::string& uri) {
    const auto& failures = setup().navigation_failures;
    for (std::size_t index = 0; index < failures.size(); ++index) {
        const NavigationFailure& failure = failures[index];
        unsigned& given = m_navigation_failures_given[index];
        if (failure.uri == uri && (!failure.times || given < *failure.times)) {
            ++given;
            return &failure;
        }
    }
    return nullptr;
}

void SimulatedRuntime::remove_webview(WebView* webview) {
    std::erase(m_webviews, webview);
}

void SimulatedRuntime::keep_runtime_popup(WebView* popup) {
    popup->hold();
    m_runtime_popups.push_back(popup);
}

WebView* SimulatedRuntime::current_webview() const {
    for (auto it = m_webviews.rbegin(); it != m_webviews.rend(); ++it) {
        if ((*it)->usable()) {
            return *it;
        }
    }
    return nullptr;
}

void SimulatedRuntime::on_timer() {
    const ULONGLONG now = ::GetTickCount64();
    // Due reports go on after the last step too.
    while (!m_later.empty() && m_later.begin()->first <= now) {
        post(std::move(m_later.begin()->second));
        m_later.erase(m_later.begin());
    }
    if (m_done) {
        return;
    }
    const auto& steps = m_scenario.steps;
    if (m_next_step >= steps.size()) {
        m_done = true;
        log_event("scenario_done");
        return;
    }
    if (m_step_since == 0) {
        m_step_since = now;
    }
    const Step& step = steps[m_next_step];
    bool ready = idle();
    if (ready && step.wait) {
        const Wait& wait = *step.wait;
        if (!wait.absent.empty()) {
            ready = ::GetFileAttributesW(utf16(wait.absent).c_str()) == INVALID_FILE_ATTRIBUTES;
        } else {
            const std::size_t seen = wait.method.empty() ? call_log().event_count(wait.event)
                                                         : call_log().method_count(wait.method);
            ready = seen >= wait.count;
        }
    }
    if (!ready) {
        if (now - m_step_since > step_timeout_ms) {
            m_done = true;
            log_event("scenario_timeout", {{"step", step.number}, {"line", step.line}});
            if (m_program_window != nullptr) {
                ::PostMessageW(m_program_window, WM_CLOSE, 0, 0);
            }
        }
        return;
    }
    if (m_ready_since == 0) {
        m_ready_since = now;
    }
    // Delays are counted on the program's clock.
    if ((now - m_ready_since) * program_clock_rate() < step.delay_ms) {
        return;
    }
    ++m_next_step;
    m_step_since = 0;
    m_ready_since = 0;
    run_step(step);
    // Joined steps: what the runtime raises together, with no message of the program's between.
    while (steps[m_next_step - 1].with_next && m_next_step < steps.size()) {
        run_step(steps[m_next_step++]);
    }
}

void withhold_completion(const std::string& call, ComRef<IUnknown> handler) {
    // Held until the process ends; never released, so never a reference the program lost.
    static auto* const withheld = new std::vector<ComRef<IUnknown>>();
    withheld->push_back(std::move(handler));
    log_event("completion_withheld", {{"call", call}});
}

void SimulatedRuntime::detach(bool process_exit) {
    // The browser process ends with the program's last hold on the runtime.
    for (const auto& [id, download] : m_downloads) {
        download->shut_down();
    }
    JsonArray held;
    for (const auto& [name, references] : live_objects()) {
        held.push_back(JsonValue::object({{"object", name}, {"references", references}}));
    }
    JsonObject fields{{"reason", process_exit ? "process_exit" : "unload"},
                      {"live_objects", std::move(held)}};
    // The program ended inside one of its handlers (exit() from a completion handler).
    if (const std::string running = CallbackScope::current(); !running.empty()) {
        fields.emplace_back("in_callback", running);
    }
    log_event("exit", std::move(fields));
    // On an unload the process goes on: nothing of the DLL's code may stay reachable.
    if (!process_exit && m_window != nullptr && on_ui_thread()) {
        ::KillTimer(m_window, step_timer);
        ::DestroyWindow(m_window);
        m_window = nullptr;
        ::UnregisterClassW(window_class, this_module());
    }
}

} // namespace orvante::testing::webview2
