// The desktop clipboard on a private X server, read back by another X client (xclip) target by
// target, as file managers and editors read it.
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_clipboard.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvante::shell::gtk {
namespace {

// Runs the default main context until `done`, or fails the test after ten seconds: our side of
// every X selection transfer is answered there.
template <typename Condition> bool iterate_until(Condition done) {
    const gint64 deadline = g_get_monotonic_time() + gint64{10} * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

GObjectPtr<GSubprocess> spawn(const std::vector<const char*>& arguments, GSubprocessFlags flags) {
    std::vector<const char*> argv = arguments;
    argv.push_back(nullptr);
    GError* raw_error = nullptr;
    auto process = adopt(g_subprocess_newv(argv.data(), flags, &raw_error));
    const GErrorPtr error(raw_error);
    EXPECT_EQ(error, nullptr) << error->message;
    return process;
}

struct Reading {
    bool finished = false;
    GBytes* out = nullptr;
};

// What another program gets for `target` (xclip's whole output), or nothing when it gets none.
std::optional<std::string> read_clipboard(const char* target) {
    auto xclip = spawn({"xclip", "-o", "-selection", "clipboard", "-t", target},
                       static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                     G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    if (!xclip) {
        return std::nullopt;
    }
    Reading reading;
    g_subprocess_communicate_async(
        xclip.get(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& state = *static_cast<Reading*>(data);
            g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &state.out, nullptr,
                                            nullptr);
            state.finished = true;
        },
        &reading);
    if (!iterate_until([&reading] { return reading.finished; })) {
        g_subprocess_force_exit(xclip.get());
        iterate_until([&reading] { return reading.finished; });
    }
    std::optional<std::string> text;
    if (reading.out != nullptr && g_subprocess_get_if_exited(xclip.get()) != FALSE &&
        g_subprocess_get_exit_status(xclip.get()) == 0) {
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(reading.out, &size));
        text.emplace(bytes, size);
    }
    if (reading.out != nullptr) {
        g_bytes_unref(reading.out);
    }
    return text;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end = text.find(separator); end != std::string::npos;
         end = text.find(separator, start)) {
        parts.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The local paths of `uris` as a file manager decodes them, "<not a file URI: ...>" for the rest.
std::vector<std::string> paths_of(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const std::string& uri : uris) {
        GError* raw_error = nullptr;
        const GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, &raw_error));
        const GErrorPtr error(raw_error);
        // A raw space is no URI character: some readers stop the URI there.
        paths.push_back(path && uri.find(' ') == std::string::npos
                            ? std::string(path.get())
                            : "<not a file URI: " + uri + ">");
    }
    return paths;
}

class ClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Xvfb writes its display number on the descriptor -displayfd names, once it listens.
        s_server =
            spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                  static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                G_SUBPROCESS_FLAGS_STDERR_SILENCE))
                .release();
        ASSERT_NE(s_server, nullptr);
        auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(s_server)));
        const GCharPtr number(
            g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
        ASSERT_NE(number, nullptr) << "Xvfb gave no display";
        const std::string display = ":" + std::string(number.get());
        g_setenv("DISPLAY", display.c_str(), TRUE);
        g_setenv("GDK_BACKEND", "x11", TRUE);
        g_setenv("GTK_A11Y", "none", TRUE);
        ASSERT_NE(gtk_init_check(), FALSE);
        // This thread is the main thread, as the application's loop makes it.
        ASSERT_NE(g_main_context_acquire(nullptr), FALSE);
    }

    static void TearDownTestSuite() {
        g_main_context_release(nullptr);
        if (s_server != nullptr) {
            g_subprocess_force_exit(s_server);
            g_object_unref(s_server);
            s_server = nullptr;
        }
    }

    static GSubprocess* s_server;
};

GSubprocess* ClipboardTest::s_server = nullptr;

// Names a file manager must get back byte for byte: spaces, non-ASCII letters, and the
// characters a URI reserves or escapes with.
const std::vector<NativePath> awkward_files = {
    "/tmp/descargas/Para la IA - resumen final.txt",
    "/tmp/descargas/Para la IA - a\u00f1o \u00d1and\u00fa \u00e9t\u00e9.pdf",
    "/tmp/descargas/Para la IA - #1 al 100% 'bien'.txt",
};

std::vector<std::string> strings_of(const std::vector<NativePath>& files) {
    std::vector<std::string> strings;
    strings.reserve(files.size());
    for (const NativePath& file : files) {
        strings.push_back(file.string());
    }
    return strings;
}

std::string lines_of(const std::vector<NativePath>& files) {
    std::string text;
    for (const NativePath& file : files) {
        text += (text.empty() ? "" : "\n") + file.string();
    }
    return text;
}

TEST_F(ClipboardTest, OffersTheFilesAsEveryFileManagerAndTextReaderReadsThem) {
    publish_to_clipboard(awkward_files);
    const std::vector<std::string> expected = strings_of(awkward_files);

    const std::optional<std::string> targets = read_clipboard("TARGETS");
    ASSERT_TRUE(targets.has_value());
    for (const char* target : {"text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING"}) {
        EXPECT_THAT(split(*targets, "\n"), ::testing::Contains(target));
    }

    // Every URI ends in CRLF, the last one too.
    const std::optional<std::string> uri_list = read_clipboard("text/uri-list");
    ASSERT_TRUE(uri_list.has_value());
    ASSERT_TRUE(uri_list->ends_with("\r\n")) << *uri_list;
    EXPECT_EQ(paths_of(split(uri_list->substr(0, uri_list->size() - 2), "\r\n")), expected)
        << *uri_list;

    // "copy", then one URI a line, with no newline after the last.
    const std::optional<std::string> copied = read_clipboard("x-special/gnome-copied-files");
    ASSERT_TRUE(copied.has_value()) << "x-special/gnome-copied-files cannot be read";
    ASSERT_TRUE(copied->starts_with("copy\n")) << *copied;
    ASSERT_FALSE(copied->ends_with("\n")) << *copied;
    EXPECT_EQ(paths_of(split(copied->substr(5), "\n")), expected) << *copied;

    // Editors and terminals get the paths, one a line.
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        EXPECT_EQ(read_clipboard(target), lines_of(awkward_files)) << target;
    }
}

TEST_F(ClipboardTest, APublicationFromAWorkerTakesTheClipboardBackFromAnotherProgram) {
    publish_to_clipboard({"/tmp/descargas/Para la IA - uno.txt"});

    // xclip keeps the selection from a child of its own until another owner takes it.
    auto other = spawn({"xclip", "-i", "-selection", "clipboard"},
                       static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                     G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    ASSERT_NE(other, nullptr);
    ASSERT_NE(
        g_subprocess_communicate_utf8(other.get(), "otra cosa", nullptr, nullptr, nullptr, nullptr),
        FALSE);
    ASSERT_TRUE(iterate_until([] { return read_clipboard("UTF8_STRING") == "otra cosa"; }));

    const std::vector<NativePath> files = {"/tmp/descargas/Para la IA - dos.txt",
                                           "/tmp/descargas/Para la IA - tres.txt"};
    std::atomic<bool> published = false;
    std::thread worker([&] {
        publish_to_clipboard(files);
        published = true;
    });
    // The worker waits for the main thread, which must keep running for it.
    EXPECT_TRUE(iterate_until([&published] { return published.load(); }));
    worker.join();

    const std::optional<std::string> copied = read_clipboard("x-special/gnome-copied-files");
    ASSERT_TRUE(copied.has_value()) << "x-special/gnome-copied-files cannot be read";
    EXPECT_EQ(paths_of(split(copied->substr(copied->starts_with("copy\n") ? 5 : 0), "\n")),
              strings_of(files))
        << *copied;
    EXPECT_EQ(read_clipboard("UTF8_STRING"), lines_of(files));
}

} // namespace
} // namespace orvante::shell::gtk
