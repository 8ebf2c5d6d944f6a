#include "shell/gtk/rendering.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace orvante::shell::gtk {

namespace {

namespace fs = std::filesystem;

// Variables through which a user or a distribution picks the toolkit's, the engine's or Mesa's
// rendering: with any of them set, the choice is theirs.
constexpr std::array user_choices{
    "GSK_RENDERER",
    "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_FORCE_COMPOSITING_MODE",
    "WEBKIT_DISABLE_DMABUF_RENDERER",
    "WEBKIT_FORCE_DMABUF_RENDERER",
    "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
    "WEBKIT_WEB_RENDER_DEVICE_FILE",
    "LIBGL_ALWAYS_SOFTWARE",
    "GALLIUM_DRIVER",
    "MESA_LOADER_DRIVER_OVERRIDE",
};

// Kernel drivers whose render node has no 3D engine behind it: Mesa draws with llvmpipe there.
// A driver not listed is taken for a GPU, so an unknown card keeps the defaults.
constexpr std::array<std::string_view, 12> drivers_without_3d{
    "vgem",        "vkms", "qxl",     "bochs-drm", "bochs",     "cirrus",
    "cirrus-qemu", "ast",  "mgag200", "udl",       "simpledrm", "hyperv_drm",
};

const char* value_of(const MachineView& machine, const char* name) {
    const char* value = machine.environment ? machine.environment(name) : nullptr;
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// GDK's flags that pick or refuse a GL API (gl-disable, gl-glx, gl-gles...), or GDK_DISABLE's
// gl, among the comma- or space-separated flags of `value`.
bool names_gl_flag(std::string_view value) {
    while (!value.empty()) {
        const std::size_t end = value.find_first_of(", :;");
        const std::string_view flag = value.substr(0, end);
        if (flag == "gl" || flag.starts_with("gl-")) {
            return true;
        }
        value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
    }
    return false;
}

std::string with_flag(const char* flags, const char* flag) {
    return flags != nullptr ? std::string(flags) + "," + flag : std::string(flag);
}

// virtio-gpu draws in 3D only when the host offers virgl (feature bit 0) or native contexts
// (bit 4); the virtio device lists its negotiated features as a string of 0s and 1s.
bool virtio_has_3d(const fs::path& device) {
    std::error_code error;
    const auto size = fs::file_size(device / "features", error);
    if (error || size == 0) {
        return false;
    }
    std::string bits(size, '0');
    if (FILE* file = std::fopen((device / "features").c_str(), "r"); file != nullptr) {
        bits.resize(std::fread(bits.data(), 1, bits.size(), file));
        static_cast<void>(std::fclose(file));
    } else {
        return false;
    }
    constexpr std::size_t virgl = 0;
    constexpr std::size_t context_init = 4;
    return (bits.size() > virgl && bits[virgl] == '1') ||
           (bits.size() > context_init && bits[context_init] == '1');
}

// Whether the render node `name` (renderD128, say) is driven by a GPU this process can use.
bool is_hardware_node(const MachineView& machine, const std::string& name) {
    // Without read and write access Mesa cannot open it and falls back to llvmpipe.
    if (::access((machine.root / "dev/dri" / name).c_str(), R_OK | W_OK) != 0) {
        return false;
    }
    const fs::path device = machine.root / "sys/class/drm" / name / "device";
    std::error_code error;
    const fs::path driver = fs::read_symlink(device / "driver", error);
    if (error) {
        // No sysfs (a container, say): the node was given to us on purpose, trust it.
        return true;
    }
    const std::string driver_name = driver.filename().string();
    if (driver_name == "virtio_gpu" || driver_name == "virtio-gpu") {
        return virtio_has_3d(device);
    }
    for (const std::string_view without_3d : drivers_without_3d) {
        if (driver_name == without_3d) {
            return false;
        }
    }
    return true;
}

bool has_hardware_gl(const MachineView& machine) {
    std::error_code error;
    // NVIDIA's own driver without its DRM module has no render node but draws in hardware.
    if (fs::exists(machine.root / "dev/nvidiactl", error)) {
        return true;
    }
    fs::directory_iterator entries(machine.root / "dev/dri", error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.starts_with("renderD") && is_hardware_node(machine, name)) {
            return true;
        }
    }
    return false;
}

} // namespace

RenderingPath choose_rendering_path(const MachineView& machine) {
    for (const char* name : user_choices) {
        if (value_of(machine, name) != nullptr) {
            return RenderingPath::user;
        }
    }
    for (const char* name : {"GDK_DEBUG", "GDK_DISABLE"}) {
        if (const char* flags = value_of(machine, name); flags != nullptr && names_gl_flag(flags)) {
            return RenderingPath::user;
        }
    }
    return has_hardware_gl(machine) ? RenderingPath::defaults : RenderingPath::software;
}

std::vector<std::pair<std::string, std::string>> software_environment(const MachineView& machine) {
    // GTK 4.8 reads gl-disable from GDK_DEBUG; later versions read GDK_DISABLE=gl. Without
    // compositing the engine draws into shared memory, yet its DMA-BUF renderer would still
    // start llvmpipe in this process to probe buffer formats: 60 ms before the first page.
    return {{"GSK_RENDERER", "cairo"},
            {"GDK_DEBUG", with_flag(value_of(machine, "GDK_DEBUG"), "gl-disable")},
            {"GDK_DISABLE", with_flag(value_of(machine, "GDK_DISABLE"), "gl")},
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
}

// Runs on the main thread before GTK, GLib or the engine has started a thread of its own, so
// reading and changing the environment races with nothing.
RenderingPath prepare_rendering() {
    const MachineView machine{.root = "/", .environment = [](const char* name) -> const char* {
                                  return std::getenv(name); // NOLINT(concurrency-mt-unsafe)
                              }};
    const RenderingPath path = choose_rendering_path(machine);
    if (path == RenderingPath::software) {
        // GTK reads them once, as it starts; the engine's processes and programs started from
        // here inherit them, on the same GPU-less machine.
        for (const auto& [name, value] : software_environment(machine)) {
            // NOLINTNEXTLINE(concurrency-mt-unsafe)
            static_cast<void>(::setenv(name.c_str(), value.c_str(), 1));
        }
    }
    return path;
}

} // namespace orvante::shell::gtk
