// The `sample` step. A measurement of the process, not a modelled WebView2 behaviour.

#include "sample.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <psapi.h>
#include <tlhelp32.h>
#include <vector>

#include "log.hpp"
#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

namespace {

// Handed to the enumeration callbacks through their LPARAM. `process` must be set before the
// enumeration starts, since it decides which windows count; `all` includes the top-level ones.
struct WindowCount {
    DWORD process = 0;
    std::size_t top_level = 0;
    std::size_t all = 0;
};

// Reached only for windows inside a top-level window of this process, so it does not ask again who
// owns them. TRUE keeps the enumeration going.
BOOL CALLBACK count_child(HWND /*window*/, LPARAM data) {
    ++reinterpret_cast<WindowCount*>(data)->all;
    return TRUE;
}

BOOL CALLBACK count_top_level(HWND window, LPARAM data) {
    auto* count = reinterpret_cast<WindowCount*>(data);
    DWORD owner = 0;
    (void)::GetWindowThreadProcessId(window, &owner);
    if (owner == count->process) {
        ++count->top_level;
        // EnumChildWindows goes down to the children's own children, so no recursion is needed.
        // One top-level window with three windows inside it gives top_level 1 and all 4.
        ++count->all;
        (void)::EnumChildWindows(window, count_child, data);
    }
    return TRUE;
}

// The process's windows: top-level ones with every window inside them, and message-only ones
// (which EnumWindows leaves out).
WindowCount count_windows() {
    WindowCount count;
    count.process = ::GetCurrentProcessId();
    (void)::EnumWindows(count_top_level, reinterpret_cast<LPARAM>(&count));
    // The search resumes after the window passed as second argument, and null starts it at the
    // first. These windows go into `all` only, so `all` can exceed what the top-level windows
    // account for.
    for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        DWORD owner = 0;
        (void)::GetWindowThreadProcessId(window, &owner);
        if (owner == count.process) {
            ++count.all;
        }
    }
    return count;
}

// The snapshot holds the threads of the whole system, whatever process id is passed, so they are
// filtered by owner. Null says that nothing could be measured, which a count of 0 would hide.
JsonValue thread_count() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const DWORD process = ::GetCurrentProcessId();
    std::size_t threads = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more != FALSE;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process) {
            ++threads;
        }
    }
    ::CloseHandle(snapshot);
    return threads;
}

// The handles of this process in the system's list of handles (NtQuerySystemInformation,
// SystemHandleInformation): a count wine answers, where its GetProcessHandleCount answers 0.
JsonValue listed_handles() {
    // Must match the system's record field by field, as the buffer is read through it: in a 64-bit
    // process 8 bytes up to the object pointer, 8 for the pointer, then the access mask with
    // padding, 24 in all.
    struct Entry {
        ULONG process;
        UCHAR type;
        UCHAR flags;
        USHORT value;
        PVOID object;
        ACCESS_MASK access;
    };
    struct Table {
        ULONG count;
        // Only marks where the records begin; `count` says how many there really are.
        Entry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    constexpr ULONG system_handle_information = 16;
    constexpr LONG length_mismatch = static_cast<LONG>(0xC0000004);
    // Looked up by name at run time, once, and kept for later samples.
    static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) {
        return nullptr;
    }
    // 8192 elements of 8 bytes make 64 KiB to start with. The element type also gives the buffer
    // the alignment that the pointer in Entry needs.
    std::vector<std::uint64_t> buffer(8192);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const auto bytes = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
        const LONG status = query(system_handle_information, buffer.data(), bytes, &needed);
        if (status == length_mismatch) {
            // At least doubles, and leaves 1024 elements to spare, since more handles may be
            // opened before the next try. From 8192 elements with 200000 bytes needed: 25000 +
            // 1024 = 26024, more than 16384, so 26024 it is.
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed / 8 + 1024));
            continue;
        }
        if (status < 0) {
            return nullptr;
        }
        const auto* table = reinterpret_cast<const Table*>(buffer.data());
        const DWORD process = ::GetCurrentProcessId();
        std::size_t mine = 0;
        for (ULONG i = 0; i < table->count; ++i) {
            if (table->entries[i].process == process) {
                ++mine;
            }
        }
        return mine;
    }
    // Eight tries were all too small: the list kept outgrowing the buffer.
    return nullptr;
}

// Committed private memory, region by region: what wine does not report as PrivateUsage.
std::uint64_t private_committed() {
    std::uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    // Starts at address 0 and steps from the end of one region to the next. VirtualQuery returns 0
    // past the last address it can describe, which ends the walk.
    for (const char* at = nullptr;
         ::VirtualQuery(at, &region, sizeof region) == sizeof region && region.RegionSize > 0;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        // Memory that is only reserved, and mapped files and images, are left out.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += region.RegionSize;
        }
    }
    return total;
}

} // namespace

// Collects the measurements one after another and logs them as a single event. Those that can
// report a failure are written as null then, so that a reader can tell it from a true zero.
void sample_step(const Step& step) {
    const HANDLE process = ::GetCurrentProcess();
    JsonObject fields;
    if (const JsonValue* ops = step.fields.find("ops"); ops != nullptr) {
        fields.emplace_back("ops", *ops);
    }
    DWORD handles = 0;
    fields.emplace_back("handles", ::GetProcessHandleCount(process, &handles) != FALSE
                                       ? JsonValue(handles)
                                       : JsonValue(nullptr));
    fields.emplace_back("handles_listed", listed_handles());
    fields.emplace_back("gdi_objects", ::GetGuiResources(process, GR_GDIOBJECTS));
    fields.emplace_back("user_objects", ::GetGuiResources(process, GR_USEROBJECTS));
    const WindowCount windows = count_windows();
    fields.emplace_back("windows", windows.all);
    fields.emplace_back("top_level_windows", windows.top_level);
    fields.emplace_back("threads", thread_count());
    PROCESS_MEMORY_COUNTERS_EX memory{};
    // The size tells the system that this is the longer EX structure, the one with PrivateUsage.
    memory.cb = sizeof memory;
    if (::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                               sizeof memory) != FALSE) {
        fields.emplace_back("private_bytes", memory.PrivateUsage);
        fields.emplace_back("working_set", memory.WorkingSetSize);
        fields.emplace_back("private_committed", private_committed());
    } else {
        fields.emplace_back("private_bytes", nullptr);
        fields.emplace_back("working_set", nullptr);
        // Measured in this branch too, as it does not depend on the call that failed.
        fields.emplace_back("private_committed", private_committed());
    }
    JsonObject alive;
    JsonObject held;
    std::size_t alive_total = 0;
    std::size_t held_total = 0;
    // The totals are summed from the same list as the counts by kind, so the two agree within a
    // sample.
    for (const LiveCount& count : live_counts()) {
        alive.emplace_back(count.kind, count.alive);
        held.emplace_back(count.kind, count.held_by_program);
        alive_total += count.alive;
        held_total += count.held_by_program;
    }
    fields.emplace_back("objects", alive_total);
    fields.emplace_back("objects_held_by_program", held_total);
    fields.emplace_back("objects_by_kind", std::move(alive));
    fields.emplace_back("held_by_program_by_kind", std::move(held));
    // What the double keeps on purpose, apart from the program's objects.
    SimulatedRuntime& runtime = SimulatedRuntime::get();
    fields.emplace_back("double_keeps",
                        JsonValue::object({{"ended_download_ids", runtime.ended_downloads().size()},
                                           {"downloads_in_progress", runtime.downloads().size()},
                                           {"released_faces", quarantined_faces()}}));
    log_event("sample", std::move(fields));
}

} // namespace orvante::testing::webview2
