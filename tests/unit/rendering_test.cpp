#include "shell/gtk/rendering.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvante::shell::gtk {
namespace {

namespace fs = std::filesystem;

// A render node as the kernel shows it: the node in /dev/dri and, in sysfs, the driver link of
// its device (empty: no sysfs entry) and, for virtio devices, the feature bits.
struct Node {
    std::string name;
    std::string driver;
    std::string features;
};

struct Case {
    const char* what;
    std::vector<Node> nodes;
    std::map<std::string, std::string> environment;
    RenderingPath expected;
    bool nvidia_control = false;
    bool card_only = false;
};

class FakeMachine {
public:
    FakeMachine() {
        std::string pattern = (fs::temp_directory_path() / "orvante-rendering-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
    }
    ~FakeMachine() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    const fs::path& root() const { return m_root; }

    void add_file(const fs::path& relative, const std::string& text = {}) const {
        fs::create_directories((m_root / relative).parent_path());
        std::ofstream(m_root / relative) << text;
    }

    void add_node(const Node& node) const {
        add_file(fs::path("dev/dri") / node.name);
        if (node.driver.empty()) {
            return;
        }
        const fs::path device = m_root / "sys/class/drm" / node.name / "device";
        fs::create_directories(device);
        // As in sysfs: a relative link into the bus's driver folder, which need not exist here.
        fs::create_symlink(fs::path("../../../../bus/pci/drivers") / node.driver,
                           device / "driver");
        if (!node.features.empty()) {
            add_file(fs::relative(device, m_root) / "features", node.features + "\n");
        }
    }

private:
    fs::path m_root;
};

RenderingPath choose_on(const FakeMachine& machine,
                        const std::map<std::string, std::string>& environment) {
    return choose_rendering_path(MachineView{
        .root = machine.root(), .environment = [&environment](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found != environment.end() ? found->second.c_str() : nullptr;
        }});
}

const char* name_of(RenderingPath path) {
    switch (path) {
    case RenderingPath::defaults:
        return "defaults";
    case RenderingPath::software:
        return "software";
    case RenderingPath::user:
        return "user";
    }
    return "?";
}

const std::string no_3d = "0000000000000000000000000000000010000000000000000000000000000000";
const std::string virgl = "1000000000000000000000000000000010000000000000000000000000000000";
const std::string contexts = "0000100000000000000000000000000010000000000000000000000000000000";

TEST(RenderingPathTest, FollowsTheRenderNodesAndTheirDrivers) {
    const Case cases[] = {
        {"nothing in /dev/dri", {}, {}, RenderingPath::software},
        {"a display card without a render node", {}, {}, RenderingPath::software, false, true},
        {"Intel", {{"renderD128", "i915", ""}}, {}, RenderingPath::defaults},
        {"AMD", {{"renderD128", "amdgpu", ""}}, {}, RenderingPath::defaults},
        {"nouveau", {{"renderD128", "nouveau", ""}}, {}, RenderingPath::defaults},
        {"a driver not known here", {{"renderD128", "new_gpu", ""}}, {}, RenderingPath::defaults},
        {"vgem only", {{"renderD128", "vgem", ""}}, {}, RenderingPath::software},
        {"qxl of a VDI host", {{"renderD128", "qxl", ""}}, {}, RenderingPath::software},
        {"virtio-gpu without virgl",
         {{"renderD128", "virtio_gpu", no_3d}},
         {},
         RenderingPath::software},
        {"virtio-gpu with virgl",
         {{"renderD128", "virtio_gpu", virgl}},
         {},
         RenderingPath::defaults},
        {"virtio-gpu with native contexts",
         {{"renderD128", "virtio_gpu", contexts}},
         {},
         RenderingPath::defaults},
        {"virtio-gpu whose features cannot be read",
         {{"renderD128", "virtio_gpu", ""}},
         {},
         RenderingPath::software},
        {"vgem beside a GPU",
         {{"renderD128", "vgem", ""}, {"renderD129", "amdgpu", ""}},
         {},
         RenderingPath::defaults},
        {"a render node without sysfs (a container)",
         {{"renderD128", "", ""}},
         {},
         RenderingPath::defaults},
        {"NVIDIA's driver without its DRM module", {}, {}, RenderingPath::defaults, true},
        {"GSK_RENDERER on a machine without a GPU",
         {},
         {{"GSK_RENDERER", "gl"}},
         RenderingPath::user},
        {"GSK_RENDERER set but empty", {}, {{"GSK_RENDERER", ""}}, RenderingPath::software},
        {"Mesa forced to software on a GPU",
         {{"renderD128", "i915", ""}},
         {{"LIBGL_ALWAYS_SOFTWARE", "1"}},
         RenderingPath::user},
        {"the engine's compositing turned off",
         {},
         {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
         RenderingPath::user},
        {"the engine's DMA-BUF renderer turned off",
         {{"renderD128", "i915", ""}},
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
         RenderingPath::user},
        {"a variable of no renderer", {}, {{"GTK_THEME", "Adwaita"}}, RenderingPath::software},
        {"GDK's debugging flags of no GL API",
         {},
         {{"GDK_DEBUG", "events,glsl-ish"}},
         RenderingPath::software},
        {"GDK's GL API picked by the user",
         {},
         {{"GDK_DEBUG", "events,gl-glx"}},
         RenderingPath::user},
        {"GDK's GL turned off by the user",
         {{"renderD128", "i915", ""}},
         {{"GDK_DEBUG", "gl-disable"}},
         RenderingPath::user},
        {"GDK_DISABLE=gl of a later GTK",
         {{"renderD128", "i915", ""}},
         {{"GDK_DISABLE", "vulkan gl"}},
         RenderingPath::user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FakeMachine machine;
        for (const Node& node : c.nodes) {
            machine.add_node(node);
        }
        if (c.card_only) {
            machine.add_file("dev/dri/card0");
            machine.add_file("sys/class/drm/card0/device/vendor", "0x1234\n");
        }
        if (c.nvidia_control) {
            machine.add_file("dev/nvidiactl");
        }
        EXPECT_STREQ(name_of(choose_on(machine, c.environment)), name_of(c.expected));
    }
}

TEST(RenderingPathTest, SoftwareEnvironmentKeepsTheUsersOtherFlags) {
    struct EnvironmentCase {
        std::map<std::string, std::string> environment;
        std::string gdk_debug;
        std::string gdk_disable;
    };
    const EnvironmentCase cases[] = {
        {{}, "gl-disable", "gl"},
        {{{"GDK_DEBUG", ""}}, "gl-disable", "gl"},
        {{{"GDK_DEBUG", "events"}, {"GDK_DISABLE", "vulkan"}}, "events,gl-disable", "vulkan,gl"},
    };
    for (const EnvironmentCase& c : cases) {
        std::string row = "environment:";
        for (const auto& [name, value] : c.environment) {
            row += " " + name + "=" + value;
        }
        SCOPED_TRACE(row);
        const auto found = [&c](const char* name) -> const char* {
            const auto value = c.environment.find(name);
            return value != c.environment.end() ? value->second.c_str() : nullptr;
        };
        std::map<std::string, std::string> set;
        for (auto& [name, value] : software_environment({.root = "/", .environment = found})) {
            set[name] = value;
        }
        EXPECT_EQ(set["GSK_RENDERER"], "cairo");
        EXPECT_EQ(set["GDK_DEBUG"], c.gdk_debug);
        EXPECT_EQ(set["GDK_DISABLE"], c.gdk_disable);
        EXPECT_EQ(set["WEBKIT_DISABLE_DMABUF_RENDERER"], "1");
        EXPECT_EQ(set.size(), 4U);
    }
}

TEST(RenderingPathTest, ARenderNodeThisUserCannotOpenIsNoGpu) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens every node";
    }
    const FakeMachine machine;
    machine.add_node({"renderD128", "i915", ""});
    ASSERT_EQ(::chmod((machine.root() / "dev/dri/renderD128").c_str(), 0), 0);
    EXPECT_STREQ(name_of(choose_on(machine, {})), name_of(RenderingPath::software));
}

} // namespace
} // namespace orvante::shell::gtk
