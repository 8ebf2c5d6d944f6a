#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvante::shell::gtk {

enum class RenderingPath {
    defaults, // a GPU draws: the toolkit and the engine keep their GL renderers
    software, // no hardware GL: both draw without GL instead of through a software GL driver
    user,     // the environment already chose a renderer: nothing is changed
};

// What the choice looks at, so a test can hand it a fake machine: the folder that stands for
// `/` (for /dev and /sys) and the process environment.
struct MachineView {
    std::filesystem::path root;
    std::function<const char*(const char*)> environment;
};

// How this machine should draw. It reads a few directory entries and symbolic links and never
// creates a GL context: it runs before the toolkit starts, on every start.
RenderingPath choose_rendering_path(const MachineView& machine);

// The variables that make GTK and the engine draw without GL, as they must be set on the
// software path: GTK's cairo renderer, no GL at all (GDK would still make a context to pick the
// X visual, and the engine one for its buffers), kept beside the user's own GDK_DEBUG flags,
// and the engine's DMA-BUF renderer off (it sets up GL in the program's process).
std::vector<std::pair<std::string, std::string>> software_environment(const MachineView& machine);

// Chooses for the real machine and, on the software path, sets software_environment in the
// process environment. Must run before GTK initialises.
RenderingPath prepare_rendering();

} // namespace orvante::shell::gtk
