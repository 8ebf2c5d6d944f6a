#pragma once

#include "shell/app_context.hpp"
#include "shell/status.hpp"
#include "shell/text.hpp"
#include "shell/window.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvante::shell {

// Whose rules a file name must follow: POSIX file systems take any bytes but '/' and NUL;
// Windows rejects some characters, drops trailing dots and spaces and keeps device names.
enum class NameSystem { posix, windows };
inline constexpr NameSystem native_name_system =
    std::is_same_v<NativePath::value_type, wchar_t> ? NameSystem::windows : NameSystem::posix;

// What a new file's name must be like in one folder.
struct FileNameRules {
    NameSystem system = native_name_system;
    // The longest name that fits there, in the path's units (bytes on POSIX, UTF-16 units on
    // Windows), whole path limits included; none when it is not known.
    std::optional<std::size_t> longest_name;
};

// What claiming a name for a download found there.
enum class NameClaim {
    claimed, // an empty file was made there for the download
    taken,   // something, a broken link included, is already there
    unknown, // the system could not tell: nothing was made
};

// The services a backend gives the application: every platform call lives behind this.
class Platform {
public:
    virtual ~Platform() = default;

    virtual Status build_window(const AppHandle& app, WindowDescription description) = 0;

    // The system opener: the handler registered for an address's scheme, or a file's associated
    // application. Neither waits for the program it starts.
    virtual Status open_address(std::string_view address) = 0;
    virtual Status open_file(std::string_view path) = 0;

    // The user's Downloads folder, looked up afresh each time.
    virtual std::optional<NativePath> download_dir() = 0;
    // A path is taken when anything is there, a broken link included: the link is the user's.
    // Any failure to tell means free. Paths are native text, so that the free-name search need
    // not build a path per candidate.
    virtual bool path_is_taken(const NativePath::string_type& path) = 0;
    // Makes an empty file at `path` unless anything is there, in one exclusive step, so that
    // another process (another copy of the program) claiming it at the same moment finds it
    // taken. The web view then writes the download over it.
    // A platform that cannot create exclusively only tells whether the name is taken.
    virtual NameClaim claim_name(const NativePath::string_type& path) {
        return path_is_taken(path) ? NameClaim::taken : NameClaim::unknown;
    }
    // Removes what claim_name made, if it is still an empty file.
    virtual void release_name(const NativePath::string_type& /*path*/) {}
    // The download's file is at the claimed path now: it is the user's, whatever its size.
    virtual void keep_name(const NativePath::string_type& /*path*/) {}
    // Whether two paths, in their native text, name the same file by the file system's rules
    // for names.
    virtual bool same_file_name(const NativePath::string_type& a,
                                const NativePath::string_type& b) {
        return a == b;
    }
    // The rules for names of new files in `folder`, which may not exist yet.
    virtual FileNameRules file_name_rules(const NativePath& /*folder*/) { return {}; }
    // Types the platform itself flags as unsafe to open without asking.
    virtual bool is_dangerous_file_type(const NativePath& /*path*/) { return false; }

    // Puts files on the clipboard, oldest first; blocks until the platform is done and ignores
    // its outcome. Called from worker threads.
    virtual void publish_files(const std::vector<NativePath>& files) = 0;
};

// A facility registered on the builder. The shell's permission catalogue already knows the
// commands of the facilities it ships; registering one makes it reachable from the hooks.
struct Plugin {
    std::string name;
};

namespace opener {
inline constexpr std::string_view plugin_name = "opener";
// The system opener facility with its default options. It places no script in the pages, so
// link clicks aimed at new windows reach the window's new-window hook.
Plugin init();
} // namespace opener

struct Application {
    AppContext context;
    std::unique_ptr<Platform> platform;
    std::vector<Plugin> plugins;
};

// The system opener as the hooks see it: fails when the facility was not registered.
class Opener {
public:
    explicit Opener(Platform* platform) : m_platform(platform) {}
    Status open_url(std::string_view address) const;
    Status open_path(std::string_view path) const;

private:
    Platform* m_platform; // null when the facility is not registered
};

// A cheap, shared reference to the running application.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<Application> app) : m_app(std::move(app)) {}

    const AppContext& context() const { return m_app->context; }
    Platform& platform() const { return *m_app->platform; }
    Opener opener() const;
    bool has_plugin(std::string_view name) const;

private:
    std::shared_ptr<Application> m_app;
};

using SetupHook = std::function<Status(const AppHandle&)>;

class Builder {
public:
    static Builder with_defaults() { return Builder{}; }

    Builder& plugin(Plugin plugin);
    Builder& setup(SetupHook hook);

    // Builds the application on the linked backend and runs its event loop until the last window
    // closes. Reports an error only when the application could not be built; a setup hook that
    // fails ends the process with exit status 101.
    Status run(AppContext context) &&;

    std::vector<Plugin>& plugins() { return m_plugins; }
    SetupHook& setup_hook() { return m_setup; }

private:
    Builder() = default;

    std::vector<Plugin> m_plugins;
    SetupHook m_setup = [](const AppHandle&) { return Status::ok(); };
};

// Defined by the backend linked into the program.
Status run_backend(Builder builder, AppContext context);

inline Status Builder::run(AppContext context) && {
    return run_backend(std::move(*this), std::move(context));
}

} // namespace orvante::shell
