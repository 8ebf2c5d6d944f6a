#pragma once

#include "shell/app.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace orvante::bench {

// The services the download and clipboard routines use, as the GTK program gives them: the
// Downloads folder lookup and the metadata query are the GTK platform's own. Publications end at a
// counter instead of the desktop clipboard.
class BenchPlatform final : public shell::Platform {
public:
    BenchPlatform();
    ~BenchPlatform() override;
    BenchPlatform(const BenchPlatform&) = delete;
    BenchPlatform& operator=(const BenchPlatform&) = delete;

    shell::Status build_window(const shell::AppHandle& app,
                               shell::WindowDescription description) override;
    shell::Status open_address(std::string_view address) override;
    shell::Status open_file(std::string_view path) override;
    std::optional<shell::NativePath> download_dir() override;
    bool path_is_taken(const shell::NativePath::string_type& path) override;
    void publish_files(const std::vector<shell::NativePath>& files) override;

    // The GTK platform behind path_is_taken.
    shell::Platform& platform() { return *m_platform; }

    std::atomic<int> publications{0};

private:
    std::unique_ptr<shell::Platform> m_platform;
};

struct BenchApp {
    BenchPlatform* platform; // owned by the application behind `handle`
    shell::AppHandle handle;
};

// An application around a BenchPlatform, with the context this build was configured with.
BenchApp make_bench_app();

// A folder under the system's temporary folder, removed with everything in it at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Points the GTK platform's Downloads folder lookup (XDG user-dirs) at a private folder. Call it
// before anything asks GLib for a folder: GLib reads XDG_CONFIG_HOME once.
void use_private_downloads_folder();
// That folder; it is removed when the process ends.
const std::filesystem::path& bench_downloads_folder();

} // namespace orvante::bench
