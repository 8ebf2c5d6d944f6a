// The built program file: its resources, and how it ends where no WebView2 Runtime exists.

#include "orvante/app_config.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/icon.hpp"
#include "shell/win32/win32_text.hpp"
#include "support/fake_platform.hpp"

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "win32_support.hpp"

namespace orvante {
namespace {

namespace fs = std::filesystem;
namespace win32 = shell::win32;

class VersionInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), nullptr);
        ASSERT_GT(size, 0U) << program.string();
        data.resize(size);
        ASSERT_NE(::GetFileVersionInfoW(program.c_str(), 0, size, data.data()), FALSE);
    }
    template <typename T> const T* query(const wchar_t* key, UINT* length = nullptr) {
        void* value = nullptr;
        UINT size = 0;
        if (::VerQueryValueW(data.data(), key, &value, &size) == FALSE) {
            return nullptr;
        }
        if (length != nullptr) {
            *length = size;
        }
        return static_cast<const T*>(value);
    }

    const fs::path program = testing::built_program();
    std::vector<std::uint8_t> data;
};

TEST_F(VersionInfoTest, NumbersAreTheApplicationVersion) {
    const auto* fixed = query<VS_FIXEDFILEINFO>(L"\\");
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    const std::string file_version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                     std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                     std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                     std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(file_version, std::string(config::app_version) + ".0");
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionInfoTest, StringsAreInTheNeutralUnicodeBlock) {
    UINT length = 0;
    const auto* translation = query<WORD>(L"\\VarFileInfo\\Translation", &length);
    ASSERT_NE(translation, nullptr);
    ASSERT_EQ(length, 4U);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);

    struct Case {
        const wchar_t* name;
        std::string value;
    };
    const Case cases[] = {
        {L"CompanyName", "ORVANTE"},
        {L"FileDescription", "ORVANTE"},
        {L"FileVersion", std::string(config::app_version)},
        {L"ProductName", std::string(config::product_name)},
        {L"ProductVersion", std::string(config::app_version)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32::narrow(c.name));
        const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + c.name;
        const auto* value = query<wchar_t>(key.c_str());
        if (value == nullptr) {
            ADD_FAILURE() << "the string is missing";
            continue;
        }
        EXPECT_EQ(win32::narrow(value), c.value);
    }
}

class ProgramResourcesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module) << testing::built_program().string(); }
    std::string resource(const wchar_t* type, const wchar_t* name) const {
        const HRSRC found = ::FindResourceW(module.get(), name, type);
        const HGLOBAL loaded = found != nullptr ? ::LoadResource(module.get(), found) : nullptr;
        if (loaded == nullptr) {
            return {};
        }
        return {static_cast<const char*>(::LockResource(loaded)),
                ::SizeofResource(module.get(), found)};
    }

    // Resources only: nothing of the program runs.
    const win32::UniqueModule module{
        ::LoadLibraryExW(testing::built_program().c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
};

TEST_F(ProgramResourcesTest, TheIconGroupHoldsSixPngImages) {
#pragma pack(push, 2)
    struct GroupHeader {
        WORD reserved, type, count;
    };
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bit_count;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(win32::program_icon_id));
    ASSERT_GE(group.size(), sizeof(GroupHeader));
    GroupHeader header{};
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 6);
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupEntry));
    std::vector<int> sizes;
    for (WORD i = 0; i < header.count; ++i) {
        GroupEntry entry{};
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        SCOPED_TRACE(std::to_string(sizes.back()) + " pixels, icon " + std::to_string(entry.id));
        const std::string image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
        EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(image.size(), entry.bytes);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST_F(ProgramResourcesTest, TheIconLoadsAt32And48PixelsWithRealAlpha) {
    for (const int size : {32, 48}) {
        SCOPED_TRACE(size);
        // A lambda per size: a failed ASSERT ends this size only.
        [&] {
            const win32::UniqueIcon icon = win32::load_program_icon(module.get(), size, size);
            ASSERT_TRUE(icon);
            const auto image = win32::icon_to_rgba(icon.get());
            ASSERT_TRUE(image.has_value());
            EXPECT_EQ(image->width, static_cast<std::uint32_t>(size));
            EXPECT_EQ(image->height, static_cast<std::uint32_t>(size));
            std::array<std::size_t, 3> counts{}; // transparent, partly, opaque
            for (std::size_t i = 3; i < image->pixels.size(); i += 4) {
                const std::uint8_t alpha = image->pixels[i];
                ++counts[alpha == 0 ? 0 : (alpha == 255 ? 2 : 1)];
            }
            EXPECT_GT(counts[0], 0U);
            EXPECT_GT(counts[1], 0U);
            EXPECT_GT(counts[2], 0U);
            EXPECT_EQ(image->pixels[3], 0); // the top-left corner shows the background
        }();
    }
}

TEST_F(ProgramResourcesTest, TheManifestDeclaresOnlyCommonControls6) {
    const std::string manifest = resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
    ASSERT_FALSE(manifest.empty());
    for (const char* part :
         {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
          "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
    for (const char* absent :
         {"dpiAware", "dpiAwareness", "requestedExecutionLevel", "trustInfo", "supportedOS"}) {
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
    }
    EXPECT_EQ(manifest.find("<dependentAssembly>"), manifest.rfind("<dependentAssembly>"));
}

// The main thread's stack is reserved by the program's PE header, whichever linker wrote it
// (GNU ld writes 2 MiB unless told, lld 1 MiB).
TEST(ProgramHeaderTest, ReservesOneMebibyteForTheMainThreadsStack) {
    std::ifstream file(testing::built_program(), std::ios::binary);
    ASSERT_TRUE(file) << testing::built_program().string();
    IMAGE_DOS_HEADER dos{};
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(&dos), sizeof dos));
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    IMAGE_NT_HEADERS64 headers{};
    ASSERT_TRUE(file.seekg(dos.e_lfanew).read(reinterpret_cast<char*>(&headers), sizeof headers));
    ASSERT_EQ(headers.Signature, IMAGE_NT_SIGNATURE);
    ASSERT_EQ(headers.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(headers.OptionalHeader.SizeOfStackReserve, 1024U * 1024U);
}

struct Finished {
    DWORD status = 0;
    std::string error_output;
};

// Runs a program as a parent would, its standard error into a pipe.
Finished run_program(const fs::path& program) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (::CreatePipe(&read_end, &write_end, &inheritable, 0) == FALSE) {
        return {};
    }
    const win32::UniqueHandle reader(read_end);
    win32::UniqueHandle writer(write_end);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    std::wstring command = L"\"" + program.native() + L"\"";
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &started) == FALSE) {
        return {};
    }
    const win32::UniqueHandle process(started.hProcess);
    const win32::UniqueHandle thread(started.hThread);
    writer.reset();

    // Reads what is there while the program runs and once more after it ended, rather than until
    // every writer is gone: a process wine starts on the program's behalf (its desktop, on a
    // prefix's first window) can inherit the pipe and outlive the program.
    Finished finished;
    const auto drain = [&] {
        std::array<char, 4096> buffer{};
        DWORD available = 0;
        DWORD got = 0;
        while (::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) != FALSE &&
               available > 0 &&
               ::ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                          nullptr) != FALSE &&
               got > 0) {
            finished.error_output.append(buffer.data(), got);
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::WaitForSingleObject(process.get(), 20) == WAIT_TIMEOUT &&
           std::chrono::steady_clock::now() < deadline) {
        drain();
    }
    drain();
    ::GetExitCodeProcess(process.get(), &finished.status);
    return finished;
}

TEST(ProgramExitTest, EndsWith101AndItsReasonOnStandardErrorWhereWebView2IsMissing) {
    if (!testing::running_under_wine()) {
        GTEST_SKIP() << "expects a system without the WebView2 Runtime, as wine is";
    }
    const testing::TemporaryFolder alone;
    const fs::path lone_copy = alone.path() / L"orvante.exe";
    ASSERT_NE(::CopyFileW(testing::built_program().c_str(), lone_copy.c_str(), FALSE), FALSE);

    struct Case {
        const char* what;
        fs::path program;
        std::string message;
    };
    const Case cases[] = {
        {"beside its loader", testing::built_program(),
         "error while running the setup hook: the Microsoft Edge WebView2 Runtime is not "
         "installed"},
        {"without its loader", lone_copy,
         "error while running the setup hook: the WebView2 loader " +
             shell::path_text_lossy(alone.path() / L"WebView2Loader.dll") +
             " could not be loaded: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Finished finished = run_program(c.program);
        EXPECT_EQ(finished.status, 101U);
        EXPECT_EQ(finished.error_output.rfind(c.message, 0), 0U) << finished.error_output;
        // One line, and nothing else: no dialog text, no second message.
        EXPECT_EQ(finished.error_output.find('\n'), finished.error_output.size() - 1)
            << finished.error_output;
    }
}

} // namespace
} // namespace orvante
