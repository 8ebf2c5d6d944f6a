// Start-up services and the window frame of the Windows backend, against the real system.

#include "app/context.hpp"
#include "shell/backend.hpp"
#include "shell/win32/icon.hpp"
#include "shell/win32/loader.hpp"
#include "shell/win32/win32_platform.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/win32_window.hpp"
#include "shell/win32/window_state.hpp"
#include "support/fake_platform.hpp"

#include <windows.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace orvante {
namespace {

using shell::RgbaImage;
namespace win32 = shell::win32;

// Recursion that really uses the stack, whatever the optimiser does.
#if defined(_MSC_VER)
#define ORVANTE_NOINLINE __declspec(noinline)
#else
#define ORVANTE_NOINLINE [[gnu::noinline]]
#endif

ORVANTE_NOINLINE std::size_t use_stack(std::size_t depth) {
    std::array<char, 4096> frame{};
    volatile char* touched = frame.data();
    touched[frame.size() - 1] = static_cast<char>(depth);
    return depth == 0
               ? 0
               : use_stack(depth - 1) + static_cast<std::size_t>(touched[frame.size() - 1] != 0);
}

TEST(StartupThreadTest, RunsTheBodyOnAThreadWithTheRequestedStack) {
    const DWORD caller = ::GetCurrentThreadId();
    DWORD body_thread = caller;
    // 6 MiB of frames: more than the 1-2 MiB a Windows thread gets by default.
    const shell::Status ran = shell::run_on_thread_with_stack(std::size_t{8} * 1024 * 1024, [&] {
        body_thread = ::GetCurrentThreadId();
        (void)use_stack(1536);
    });
    EXPECT_TRUE(ran) << ran.message();
    EXPECT_NE(body_thread, caller);
}

TEST(StartupThreadTest, ReportsTheSystemsReasonWhenNoThreadCanBeMade) {
    bool ran_body = false;
    const shell::Status ran = shell::run_on_thread_with_stack(
        std::numeric_limits<std::size_t>::max() / 2, [&] { ran_body = true; });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(ran_body);
    // The system's own words, then the code: "Not enough memory ... (os error 8)".
    EXPECT_TRUE(std::regex_match(ran.message(), std::regex("[^ ].* \\(os error [1-9][0-9]*\\)")))
        << ran.message();
}

std::array<std::size_t, 256> alpha_histogram(const RgbaImage& image) {
    std::array<std::size_t, 256> counts{};
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        ++counts[image.pixels[i]];
    }
    return counts;
}

TEST(DefaultWindowIconTest, IsTheProgramsIconAtTheSystemsLargeIconSize) {
    const auto icon = shell::load_default_window_icon();
    ASSERT_TRUE(icon.has_value());
    const int expected = ::GetSystemMetrics(SM_CXICON) < 1 ? 32 : ::GetSystemMetrics(SM_CXICON);
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(expected));
    EXPECT_EQ(icon->height, icon->width);
    ASSERT_EQ(icon->pixels.size(), std::size_t{icon->width} * icon->height * 4);
    const auto alpha = alpha_histogram(*icon);
    EXPECT_GT(alpha[0], 0U);   // transparent corners
    EXPECT_GT(alpha[255], 0U); // an opaque mark
    std::size_t partial = 0;   // and smooth edges: real alpha, not a mask
    for (std::size_t level = 1; level < 255; ++level) {
        partial += alpha[level];
    }
    EXPECT_GT(partial, 0U);
}

// An icon whose colour image has no alpha at all: its mask must decide what shows.
TEST(IconToRgbaTest, TakesTransparencyFromTheMaskWhenTheColourHasNoAlpha) {
    constexpr int side = 2;
    // BGRX, top-down: red, green / blue, white.
    const std::array<std::uint32_t, 4> colour = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const win32::UniqueBitmap colour_bitmap(
        ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(colour_bitmap);
    std::memcpy(bits, colour.data(), sizeof colour);
    // 1 bit per pixel, rows padded to 16 bits; a set bit is transparent: the top-right pixel.
    const std::array<std::uint16_t, side> mask_rows = {0x0040, 0x0000};
    const win32::UniqueBitmap mask_bitmap(::CreateBitmap(side, side, 1, 1, mask_rows.data()));
    ASSERT_TRUE(mask_bitmap);
    ICONINFO parts{TRUE, 0, 0, mask_bitmap.get(), colour_bitmap.get()};
    const win32::UniqueIcon icon(::CreateIconIndirect(&parts));
    ASSERT_TRUE(icon);

    const auto image = win32::icon_to_rgba(icon.get());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 2U);
    EXPECT_EQ(image->height, 2U);
    const std::vector<std::uint8_t> expected = {
        0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, // red, green (masked out)
        0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // blue, white
    };
    EXPECT_EQ(image->pixels, expected);
}

TEST(RunBackendTest, CallsTheSetupHookOnceWithPerMonitorAwarenessAndEndsWithoutWindows) {
    auto builder = shell::Builder::with_defaults();
    int calls = 0;
    bool per_monitor = false;
    bool has_platform = false;
    builder.setup([&](const shell::AppHandle& app) {
        ++calls;
        per_monitor = ::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()) ==
                      DPI_AWARENESS_PER_MONITOR_AWARE;
        has_platform = dynamic_cast<win32::Win32Platform*>(&app.platform()) != nullptr;
        return shell::Status::ok();
    });
    const shell::Status run = std::move(builder).run(create_app_context());
    EXPECT_TRUE(run) << run.message();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(per_monitor);
    EXPECT_TRUE(has_platform);
}

class WindowFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        const shell::Status registered = win32::register_window_class(::GetModuleHandleW(nullptr));
        ASSERT_TRUE(registered) << registered.message();
        state->platform = &platform;
        state->hooks = std::make_shared<win32::Win32WindowHooks>();
    }
    static SIZE client_size(HWND window) {
        RECT client{};
        ::GetClientRect(window, &client);
        return SIZE{client.right - client.left, client.bottom - client.top};
    }

    win32::Win32Platform platform{"com.orvante.pruebas"};
    std::shared_ptr<win32::WindowState> state = std::make_shared<win32::WindowState>();
};

// Sizes that fit wine's headless screen (1024 x 768): the system keeps windows within the screen.
TEST_F(WindowFrameTest, HasTheContentSizeIsCentredAndKeepsItsMinimum) {
    shell::WindowDescription description;
    description.title = "ORVANTE";
    description.inner_size = shell::LogicalSize{800, 500};
    description.min_inner_size = shell::LogicalSize{640, 400};
    description.centered = true;
    state->min_inner_size = description.min_inner_size;

    const HWND window = win32::create_frame(state, description);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(platform.open_windows(), 1U);
    const double scale = ::GetDpiForWindow(window) / 96.0;
    const SIZE content = client_size(window);
    EXPECT_EQ(content.cx, std::lround(800 * scale));
    EXPECT_EQ(content.cy, std::lround(500 * scale));

    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT frame{};
    ::GetWindowRect(window, &frame);
    const POINT expected =
        win32::centred_origin(area, SIZE{frame.right - frame.left, frame.bottom - frame.top});
    EXPECT_EQ(frame.left, expected.x);
    EXPECT_EQ(frame.top, expected.y);
    EXPECT_GE(frame.left, area.left);
    EXPECT_GE(frame.top, area.top);

    // The system applies the minimum to every resize, a program's own included.
    ::SetWindowPos(window, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const SIZE shrunk = client_size(window);
    EXPECT_EQ(shrunk.cx, std::lround(640 * scale));
    EXPECT_EQ(shrunk.cy, std::lround(400 * scale));

    wchar_t title[16] = {};
    ::GetWindowTextW(window, title, 16);
    EXPECT_STREQ(title, L"ORVANTE");

    // The last window closing ends the event loop.
    ::DestroyWindow(window);
    EXPECT_EQ(platform.open_windows(), 0U);
    MSG message{};
    EXPECT_NE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE), FALSE);
}

// The window shows the context's icon, whatever the program file's resources hold: an image of
// its own here, which no resource has.
TEST_F(WindowFrameTest, ShowsTheContextsWindowIcon) {
    shell::RgbaImage image;
    image.width = 2;
    image.height = 2;
    image.pixels = {
        0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x80, // red, half-transparent green
        0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // transparent blue, white
    };
    platform.use_window_icon(image);
    ASSERT_NE(platform.window_icon(), nullptr);

    const HWND window = win32::create_frame(state, shell::WindowDescription{});
    ASSERT_NE(window, nullptr);
    for (const WPARAM kind : {ICON_BIG, ICON_SMALL}) {
        SCOPED_TRACE(kind == ICON_BIG ? "big" : "small");
        const auto shown = reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, kind, 0));
        const auto pixels = win32::icon_to_rgba(shown);
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(pixels->pixels, image.pixels);
    }
    // No second copy loaded from the resources behind the window's back.
    EXPECT_EQ(::GetClassLongPtrW(window, GCLP_HICON), 0);
    ::DestroyWindow(window);
}

TEST(CentredOriginTest, CentresOnTheAreaAndKeepsTheTitleBarReachable) {
    struct Case {
        RECT area;
        SIZE frame;
        POINT origin;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1040}, {1296, 859}, {312, 90}},
        {{0, 0, 1366, 728}, {1296, 859}, {35, 0}},  // taller than the area
        {{0, 40, 1280, 800}, {1400, 900}, {0, 40}}, // larger: top-left corner, below a top bar
        {{-1920, 0, 0, 1080}, {1000, 800}, {-1460, 140}}, // a display left of the main one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "area (" << c.area.left << ", " << c.area.top << ")-(" << c.area.right
                     << ", " << c.area.bottom << "), frame " << c.frame.cx << "x" << c.frame.cy);
        const POINT origin = win32::centred_origin(c.area, c.frame);
        EXPECT_EQ(origin.x, c.origin.x);
        EXPECT_EQ(origin.y, c.origin.y);
    }
}

} // namespace
} // namespace orvante

namespace orvante {
namespace {

TEST(RuntimeVersionTest, ReadsTheFourNumbersAndComparesWithTheOldestSupported) {
    struct Case {
        const wchar_t* text;
        std::optional<win32::RuntimeVersion> version;
        bool supported;
    };
    const Case cases[] = {
        {L"122.0.2365.46", win32::RuntimeVersion{122, 0, 2365, 46}, true},
        {L"131.0.2903.70", win32::RuntimeVersion{131, 0, 2903, 70}, true},
        {L"122.0.2365.45", win32::RuntimeVersion{122, 0, 2365, 45}, false},
        {L"100.0.1185.36", win32::RuntimeVersion{100, 0, 1185, 36}, false},
        {L"86.0.616.0", win32::RuntimeVersion{86, 0, 616, 0}, false},
        // Channels other than the stable runtime say which they are after the numbers.
        {L"145.0.3800.0 canary", win32::RuntimeVersion{145, 0, 3800, 0}, true},
        {L"", std::nullopt, false},
        {L"122.0.2365", std::nullopt, false},
        {L"122.0.2365.46beta", std::nullopt, false},
        {L"v122.0.2365.46", std::nullopt, false},
        {L"122..2365.46", std::nullopt, false},
    };
    for (const Case& row : cases) {
        const auto parsed = win32::parse_runtime_version(row.text);
        EXPECT_EQ(parsed, row.version) << win32::narrow(row.text);
        EXPECT_EQ(parsed && *parsed >= win32::oldest_supported_runtime, row.supported)
            << win32::narrow(row.text);
    }
    EXPECT_EQ(win32::oldest_supported_runtime.text(), "122.0.2365.46");
}

} // namespace
} // namespace orvante
