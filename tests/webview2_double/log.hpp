#pragma once

// The call log: one JSON object a line, each written with its own WriteFile so that a process
// that is killed keeps every line written so far.

#include "shell/json.hpp"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvante::testing::webview2 {

using shell::JsonArray;
using shell::JsonObject;
using shell::JsonValue;

class CallLog {
public:
    CallLog();
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // Opens (truncating) the file the records go to; without it records are only counted.
    void open(const std::wstring& path);
    // Writes "seq" and "ms", then `members`, as one line.
    void write(const JsonObject& members);
    // Counts the record for wait_for without writing it (the repetitions of a repeated step).
    void count(const JsonObject& members);

    // While quiet, call records and `callback` events are counted but not written (the
    // repetitions of a repeated request); every other event still is.
    void set_quiet(bool quiet);

    // How many call records of `method`, and event records of `event`, were written so far.
    std::size_t method_count(const std::string& method) const;
    std::size_t event_count(const std::string& event) const;

private:
    // Counts the record; whether it is a call or a callback (left out while quiet).
    bool count_locked(const JsonObject& members);

    mutable std::mutex m_mutex;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    ULONGLONG m_start = 0;
    std::size_t m_seq = 0;
    bool m_quiet = false;
    std::map<std::string, std::size_t, std::less<>> m_methods;
    std::map<std::string, std::size_t, std::less<>> m_events;
};

CallLog& call_log();

// "0x8007139F"
std::string hresult_hex(HRESULT result);
// "ui" on the UI thread, else "other".
const char* thread_label();

// Writes {"event": name, ...fields}.
void log_event(std::string_view name, JsonObject fields = {});

std::string utf8(std::wstring_view text);
std::wstring utf16(std::string_view text);
// A string the program passed, null for a null pointer.
JsonValue text_value(LPCWSTR text);

} // namespace orvante::testing::webview2
