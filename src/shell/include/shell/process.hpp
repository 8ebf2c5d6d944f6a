#pragma once

#include "shell/text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell {

// A Windows command line that CommandLineToArgvW and the C runtime split back into exactly
// `program` and `arguments`: the program in double quotes, then each argument after one space,
// quoted when empty or holding a space or tab, backslashes doubled only before a quote.
std::u16string windows_command_line(std::u16string_view program,
                                    const std::vector<std::u16string>& arguments);

// Where to look for a system program such as "WindowsPowerShell\v1.0\powershell.exe": under the
// system folder first, then each non-empty folder of PATH (';'-separated, quotes removed). Never
// the program's own folder or the current directory, which may be the Downloads folder that any
// page can save a file into. `program_name` is the bare file name looked up on PATH.
// Only absolute folders count: a relative one (".", "bin", "C:x", "\x") resolves against the
// current directory or drive. On every host, absolute means a drive letter, ':' and '\' or '/'
// ("C:\x", "C:/x"), or a UNC path ("\\server\share"); the host's own form ("/usr/bin") counts
// too. A system folder that is not absolute (a failed lookup) gives no candidate of its own.
std::vector<NativePath> system_program_candidates(const NativePath& system_folder,
                                                  const NativePath& relative_path,
                                                  std::u16string_view program_name,
                                                  std::u16string_view path_variable);

} // namespace orvante::shell
