#include "support/fake_platform.hpp"

#include "app/context.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>

namespace orvante::testing {

namespace {

std::string fold_case(const shell::NativePath& path) {
    std::string text = path.string();
    std::ranges::transform(text, text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

} // namespace

shell::Status FakePlatform::build_window(const shell::AppHandle& /*app*/,
                                         shell::WindowDescription description) {
    windows.push_back(std::move(description));
    return build_result;
}

shell::Status FakePlatform::open_address(std::string_view address) {
    opened_addresses.emplace_back(address);
    return open_result;
}

shell::Status FakePlatform::open_file(std::string_view path) {
    opened_files.emplace_back(path);
    return open_result;
}

bool FakePlatform::path_is_taken(const shell::NativePath::string_type& text) {
    const shell::NativePath path(text);
    queried_paths.push_back(path);
    return anything_at(path);
}

shell::NameClaim FakePlatform::claim_name(const shell::NativePath::string_type& text) {
    const shell::NativePath path(text);
    queried_paths.push_back(path);
    if (anything_at(path)) {
        return shell::NameClaim::taken;
    }
    // One process at a time here: a check and a creation stand in for an exclusive one.
    const std::ofstream file(path);
    return file ? shell::NameClaim::claimed : shell::NameClaim::unknown;
}

void FakePlatform::release_name(const shell::NativePath::string_type& text) {
    const shell::NativePath path(text);
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) &&
        std::filesystem::file_size(path, error) == 0) {
        std::filesystem::remove(path, error);
    }
}

bool FakePlatform::anything_at(const shell::NativePath& path) const {
    std::error_code error;
    if (case_insensitive_names) {
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
            if (fold_case(entry.path()) == fold_case(path)) {
                return true;
            }
        }
        return false;
    }
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool FakePlatform::same_file_name(const shell::NativePath::string_type& a,
                                  const shell::NativePath::string_type& b) {
    return case_insensitive_names
               ? fold_case(shell::NativePath(a)) == fold_case(shell::NativePath(b))
               : a == b;
}

bool FakePlatform::is_dangerous_file_type(const shell::NativePath& path) {
    return platform_flags_dangerous && platform_flags_dangerous(path);
}

void FakePlatform::publish_files(const std::vector<shell::NativePath>& files) {
    const std::lock_guard guard(publications_lock);
    publications.push_back(files);
}

FakeApp make_fake_app(bool with_opener) {
    auto platform = std::make_unique<FakePlatform>();
    FakePlatform* raw = platform.get();
    std::vector<shell::Plugin> plugins;
    if (with_opener) {
        plugins.push_back(shell::opener::init());
    }
    auto app = std::make_shared<shell::Application>(
        shell::Application{create_app_context(), std::move(platform), std::move(plugins)});
    return FakeApp{raw, shell::AppHandle(std::move(app))};
}

TemporaryFolder::TemporaryFolder() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() /
             ("orvante-test-" + std::to_string(random()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(m_path);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

std::filesystem::path TemporaryFolder::touch(const std::filesystem::path& relative) const {
    const auto full = m_path / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream{full};
    return full;
}

} // namespace orvante::testing
