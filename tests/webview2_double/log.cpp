#include "log.hpp"

#include "shell/win32/win32_text.hpp"

#include <cstdio>

#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

CallLog::CallLog() : m_start(::GetTickCount64()) {}

CallLog::~CallLog() {
    if (m_file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(m_file);
    }
}

void CallLog::open(const std::wstring& path) {
    const std::lock_guard lock(m_mutex);
    if (m_file != INVALID_HANDLE_VALUE) {
        return;
    }
    // Shared for reading: a runner may follow the log while the program runs.
    m_file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool CallLog::count_locked(const JsonObject& members) {
    bool routine = false;
    for (const auto& [key, value] : members) {
        if (const std::string* text = value.if_string(); text != nullptr) {
            if (key == "method") {
                ++m_methods[*text];
                routine = true;
            } else if (key == "event") {
                ++m_events[*text];
                routine = *text == "callback";
            }
        }
    }
    return routine;
}

void CallLog::count(const JsonObject& members) {
    const std::lock_guard lock(m_mutex);
    (void)count_locked(members);
}

void CallLog::write(const JsonObject& members) {
    const std::lock_guard lock(m_mutex);
    const bool routine = count_locked(members);
    if (m_file == INVALID_HANDLE_VALUE || (m_quiet && routine)) {
        return;
    }
    JsonObject record;
    record.reserve(members.size() + 2);
    record.emplace_back("seq", ++m_seq);
    record.emplace_back("ms", ::GetTickCount64() - m_start);
    record.insert(record.end(), members.begin(), members.end());
    const std::string line = shell::to_json(JsonValue(std::move(record))) + "\n";
    DWORD written = 0;
    (void)::WriteFile(m_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void CallLog::set_quiet(bool quiet) {
    const std::lock_guard lock(m_mutex);
    m_quiet = quiet;
}

std::size_t CallLog::method_count(const std::string& method) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_methods.find(method);
    return found != m_methods.end() ? found->second : 0;
}

std::size_t CallLog::event_count(const std::string& event) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_events.find(event);
    return found != m_events.end() ? found->second : 0;
}

CallLog& call_log() {
    // Never destroyed: records are still written at process detach, after static destructors.
    static CallLog* const log = new CallLog();
    return *log;
}

std::string hresult_hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

const char* thread_label() {
    return on_ui_thread() ? "ui" : "other";
}

void log_event(std::string_view name, JsonObject fields) {
    JsonObject record;
    record.reserve(fields.size() + 1);
    record.emplace_back("event", name);
    for (auto& field : fields) {
        record.push_back(std::move(field));
    }
    call_log().write(record);
}

std::string utf8(std::wstring_view text) {
    return shell::win32::narrow(text);
}

std::wstring utf16(std::string_view text) {
    return shell::win32::wide(text);
}

JsonValue text_value(LPCWSTR text) {
    return text != nullptr ? JsonValue(utf8(text)) : JsonValue(nullptr);
}

} // namespace orvante::testing::webview2
