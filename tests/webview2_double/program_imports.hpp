#pragma once

namespace orvante::testing::webview2 {

// Points the program's import of `function` from `dll` at `replacement`, as a system hook would
// see it: only the program's own calls go there. Returns what the import pointed at, or null
// when the program does not import it or its slot cannot be written.
void* take_program_import(const char* dll, const char* function, void* replacement);

} // namespace orvante::testing::webview2
