#include "shell/win32/icon.hpp"

#include "shell/backend.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvante::shell::win32 {

namespace {

// A bitmap's pixels as 32-bit BGRX rows, top to bottom; GetDIBits converts any depth to this.
bool read_pixels(HDC dc, HBITMAP bitmap, LONG width, LONG height, std::vector<std::uint8_t>& out) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // negative: top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    return ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info,
                       DIB_RGB_COLORS) == height;
}

} // namespace

UniqueIcon load_program_icon(HMODULE module, int width, int height) {
    return UniqueIcon(static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(program_icon_id),
                                                      IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
}

UniqueIcon icon_from_rgba(const RgbaImage& image) {
    const std::size_t count = std::size_t{image.width} * image.height;
    if (count == 0 || image.pixels.size() != count * 4 || image.width > 4096 ||
        image.height > 4096) {
        return {};
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(image.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(image.height); // top-down rows, as the image's
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const UniqueBitmap colour(
        ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    // The mask is ignored where the colour image has alpha; all clear, it hides nothing.
    const UniqueBitmap mask(::CreateBitmap(static_cast<int>(image.width),
                                           static_cast<int>(image.height), 1, 1, nullptr));
    if (!colour || !mask || bits == nullptr) {
        return {};
    }
    auto* bgra = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < count * 4; i += 4) {
        bgra[i] = image.pixels[i + 2];
        bgra[i + 1] = image.pixels[i + 1];
        bgra[i + 2] = image.pixels[i];
        bgra[i + 3] = image.pixels[i + 3];
    }
    ICONINFO parts{TRUE, 0, 0, mask.get(), colour.get()};
    // The icon has copies of both bitmaps.
    return UniqueIcon(::CreateIconIndirect(&parts));
}

std::optional<RgbaImage> icon_to_rgba(HICON icon) {
    ICONINFO parts{};
    if (icon == nullptr || ::GetIconInfo(icon, &parts) == FALSE) {
        return std::nullopt;
    }
    const UniqueBitmap colour(parts.hbmColor);
    const UniqueBitmap mask(parts.hbmMask);
    // A monochrome icon has no colour image (its mask holds both halves); the program has none.
    if (!colour || !mask) {
        return std::nullopt;
    }
    BITMAP shape{};
    if (::GetObjectW(colour.get(), sizeof shape, &shape) == 0 || shape.bmWidth <= 0 ||
        shape.bmHeight <= 0) {
        return std::nullopt;
    }
    const UniqueDc dc(::CreateCompatibleDC(nullptr));
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> mask_pixels;
    if (!dc || !read_pixels(dc.get(), colour.get(), shape.bmWidth, shape.bmHeight, bgra) ||
        !read_pixels(dc.get(), mask.get(), shape.bmWidth, shape.bmHeight, mask_pixels)) {
        return std::nullopt;
    }

    bool has_alpha = false;
    for (std::size_t i = 3; i < bgra.size(); i += 4) {
        has_alpha = has_alpha || bgra[i] != 0;
    }
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(shape.bmWidth);
    image.height = static_cast<std::uint32_t>(shape.bmHeight);
    image.pixels.resize(bgra.size());
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        image.pixels[i] = bgra[i + 2];
        image.pixels[i + 1] = bgra[i + 1];
        image.pixels[i + 2] = bgra[i];
        // A set mask bit (white) lets the background through.
        const bool masked_out = mask_pixels[i] != 0;
        image.pixels[i + 3] = has_alpha ? bgra[i + 3] : (masked_out ? 0 : 255);
    }
    return image;
}

} // namespace orvante::shell::win32

namespace orvante::shell {

// The program's own icon, at the size the system gives large icons.
std::optional<RgbaImage> load_default_window_icon() {
    int width = ::GetSystemMetrics(SM_CXICON);
    int height = ::GetSystemMetrics(SM_CYICON);
    width = width < 1 ? 32 : width;
    height = height < 1 ? 32 : height;
    const win32::UniqueIcon icon =
        win32::load_program_icon(::GetModuleHandleW(nullptr), width, height);
    return win32::icon_to_rgba(icon.get());
}

} // namespace orvante::shell
