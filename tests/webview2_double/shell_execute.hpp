#pragma once

namespace orvante::testing::webview2 {

// Takes the program's import of ShellExecuteW: each call is logged (`shell_execute`) and, as a
// shell may, runs a message loop first unless the scenario says the shell does not.
void model_program_shell_execute();

} // namespace orvante::testing::webview2
