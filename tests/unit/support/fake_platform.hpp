#pragma once

#include "shell/app.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvante::testing {

// A backend that records what the program asks of it. File queries go to the real file system
// (tests give it a temporary Downloads folder) unless a test replaces them.
class FakePlatform : public shell::Platform {
public:
    shell::Status build_window(const shell::AppHandle& app,
                               shell::WindowDescription description) override;
    shell::Status open_address(std::string_view address) override;
    shell::Status open_file(std::string_view path) override;
    std::optional<shell::NativePath> download_dir() override { return downloads; }
    bool path_is_taken(const shell::NativePath::string_type& path) override;
    shell::NameClaim claim_name(const shell::NativePath::string_type& path) override;
    void release_name(const shell::NativePath::string_type& path) override;
    bool same_file_name(const shell::NativePath::string_type& a,
                        const shell::NativePath::string_type& b) override;
    shell::FileNameRules file_name_rules(const shell::NativePath& /*folder*/) override {
        return name_rules;
    }
    bool is_dangerous_file_type(const shell::NativePath& path) override;
    void publish_files(const std::vector<shell::NativePath>& files) override;

    std::vector<shell::WindowDescription> windows;
    shell::Status build_result = shell::Status::ok();
    std::vector<std::string> opened_addresses;
    std::vector<std::string> opened_files;
    shell::Status open_result = shell::Status::ok();
    std::optional<shell::NativePath> downloads;
    std::vector<shell::NativePath> queried_paths;
    bool case_insensitive_names = false;
    shell::FileNameRules name_rules; // the build's own system, no length limit
    std::function<bool(const shell::NativePath&)> platform_flags_dangerous;

    std::mutex publications_lock;
    std::vector<std::vector<shell::NativePath>> publications;

private:
    bool anything_at(const shell::NativePath& path) const;
};

struct FakeApp {
    FakeApp(FakePlatform* fake, shell::AppHandle app) : platform(fake), handle(std::move(app)) {}
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;
    // The recorded windows' hooks hold handles to the application that owns the platform.
    ~FakeApp() { platform->windows.clear(); }

    FakePlatform* platform; // owned by the application behind `handle`
    shell::AppHandle handle;
};

// An application around a FakePlatform, with the context this build was configured with.
FakeApp make_fake_app(bool with_opener = true);

// A folder under the system's temporary folder, removed when the test ends.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Creates an empty file (and any missing parent folders) below the folder.
    std::filesystem::path touch(const std::filesystem::path& relative) const;

private:
    std::filesystem::path m_path;
};

} // namespace orvante::testing
