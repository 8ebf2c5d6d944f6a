// The program's imports, taken where the double models what the system does under them.

#include "program_imports.hpp"

#include <windows.h>

#include <cstring>

#include "log.hpp"

namespace orvante::testing::webview2 {

namespace {

// The import address table entry of `function` from `dll` in `module`; null when not imported.
void** import_slot(HMODULE module, const char* dll, const char* function) {
    // A module handle is the address the image is loaded at, and the offsets in its headers count
    // from there, so each is added to base.
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return nullptr;
    }
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        // DLL names compare without regard to case, function names exactly.
        if (::lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) {
            continue;
        }
        // The loader overwrites the FirstThunk entries with addresses, so the names are read from
        // OriginalFirstThunk where there is one. The two arrays run in parallel: the third name
        // belongs to the third slot.
        const DWORD names_at =
            entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + names_at);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An entry imported by ordinal holds a number, not the offset of a name, so it must be
            // passed over before the name is read.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* named =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

} // namespace

void* take_program_import(const char* dll, const char* function, void* replacement) {
    // A null name gives the executable itself, so the imports of DLLs in the process stay as they
    // are.
    void** slot = import_slot(::GetModuleHandleW(nullptr), dll, function);
    if (slot == nullptr) {
        return nullptr;
    }
    DWORD protection = 0;
    if (::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection) == FALSE) {
        log_event("double_error", {{"message", std::string(function) + " could not be modelled"}});
        return nullptr;
    }
    // Read before the slot is overwritten: a replacement needs this address to reach the function
    // it replaces.
    void* original = *slot;
    *slot = replacement;
    (void)::VirtualProtect(slot, sizeof *slot, protection, &protection);
    return original;
}

} // namespace orvante::testing::webview2
