#include "bench_app.hpp"

#include "app/context.hpp"
#include "shell/gtk/gtk_platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orvante::bench {

// The GTK backend touches GTK only when it builds windows or opens files; its metadata query
// needs no display.
BenchPlatform::BenchPlatform()
    : m_platform(std::make_unique<shell::gtk::GtkPlatform>(nullptr, "com.orvante.bench",
                                                           shell::gtk::RenderingPath::defaults)) {}

BenchPlatform::~BenchPlatform() = default;

shell::Status BenchPlatform::build_window(const shell::AppHandle& /*app*/,
                                          shell::WindowDescription /*description*/) {
    return shell::Status::failure("no windows in the benchmarks");
}

shell::Status BenchPlatform::open_address(std::string_view /*address*/) {
    return shell::Status::failure("nothing is opened in the benchmarks");
}

shell::Status BenchPlatform::open_file(std::string_view /*path*/) {
    return shell::Status::failure("nothing is opened in the benchmarks");
}

std::optional<shell::NativePath> BenchPlatform::download_dir() {
    return m_platform->download_dir();
}

bool BenchPlatform::path_is_taken(const shell::NativePath::string_type& path) {
    return m_platform->path_is_taken(path);
}

void BenchPlatform::publish_files(const std::vector<shell::NativePath>& /*files*/) {
    publications.fetch_add(1);
}

BenchApp make_bench_app() {
    auto platform = std::make_unique<BenchPlatform>();
    BenchPlatform* raw = platform.get();
    std::vector<shell::Plugin> plugins;
    plugins.push_back(shell::opener::init());
    auto app = std::make_shared<shell::Application>(
        shell::Application{create_app_context(), std::move(platform), std::move(plugins)});
    return BenchApp{raw, shell::AppHandle(std::move(app))};
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvante-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

namespace {

TemporaryFolder& private_home() {
    static TemporaryFolder home;
    return home;
}

} // namespace

void use_private_downloads_folder() {
    const auto config = private_home().path() / "config";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(bench_downloads_folder());
    std::ofstream(config / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << bench_downloads_folder().string() << "\"\n";
    // Called first thing in main, before any thread exists.
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
}

const std::filesystem::path& bench_downloads_folder() {
    static const std::filesystem::path folder = private_home().path() / "Descargas";
    return folder;
}

} // namespace orvante::bench
