#pragma once

namespace orvante {

// The whole of the program's main function: assembles the shell with the opener facility and
// the main window's setup hook, builds the context on a thread with a large stack and runs the
// event loop until the window closes. Every failed start-up ends the process with status 101.
void run_application();

} // namespace orvante
