#include "shell/backend.hpp"
#include "shell/held_names.hpp"
#include "shell/posix/names.hpp"
#include "support/fake_platform.hpp"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

namespace orvante::shell {
namespace {

TEST(StartupThreadTest, RunsTheBodyOnAThreadWithTheRequestedStack) {
    constexpr std::size_t stack = 8 * 1024 * 1024;
    std::size_t seen_stack = 0;
    std::thread::id seen_thread;
    const Status status = run_on_thread_with_stack(stack, [&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attributes, &seen_stack), 0);
        pthread_attr_destroy(&attributes);
        seen_thread = std::this_thread::get_id();
    });
    EXPECT_TRUE(status) << status.message();
    EXPECT_GE(seen_stack, stack);
    EXPECT_NE(seen_thread, std::this_thread::get_id());
}

TEST(StartupThreadTest, ReportsTheSystemErrorWhenNoThreadCanBeCreated) {
    bool ran = false;
    // No machine maps a stack of 64 TiB.
    const Status status = run_on_thread_with_stack(std::size_t{1} << 46, [&] { ran = true; });
    EXPECT_FALSE(status);
    EXPECT_FALSE(ran);
    EXPECT_THAT(status.message(), ::testing::HasSubstr("os error"));
}

TEST(PosixNamesTest, ANameIsClaimedOnceAndTakenByAnythingThere) {
    const testing::TemporaryFolder folder;
    const auto at = [&](const char* name) { return (folder.path() / name).string(); };
    std::ofstream(at("lleno.pdf")) << "del usuario";
    std::filesystem::create_symlink(folder.path() / "falta.pdf", at("roto.pdf"));
    std::filesystem::create_directory(at("carpeta"));

    struct Case {
        std::string path;
        bool taken;
        NameClaim claim;
    };
    const Case cases[] = {
        {at("libre.pdf"), false, NameClaim::claimed},
        {at("libre.pdf"), true, NameClaim::taken}, // claimed by the line above
        {at("lleno.pdf"), true, NameClaim::taken},
        {at("roto.pdf"), true, NameClaim::taken},
        {at("carpeta"), true, NameClaim::taken},
        {at("no-existe/a.pdf"), false, NameClaim::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(posix::path_is_taken(c.path), c.taken);
        EXPECT_EQ(posix::claim_name(c.path), c.claim);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "falta.pdf")); // never followed

    // Only the empty file a claim made is removed; what the user has stays.
    for (const char* name : {"libre.pdf", "lleno.pdf", "roto.pdf", "carpeta"}) {
        posix::remove_if_empty(at(name));
    }
    EXPECT_FALSE(posix::path_is_taken(at("libre.pdf")));
    EXPECT_TRUE(std::filesystem::is_regular_file(at("lleno.pdf")));
    EXPECT_TRUE(std::filesystem::is_symlink(at("roto.pdf")));
    EXPECT_TRUE(std::filesystem::is_directory(at("carpeta")));
}

TEST(HeldNamesTest, WhatIsStillHeldWhenTheProgramEndsIsLetGo) {
    const testing::TemporaryFolder folder;
    const auto at = [&](const char* name) { return (folder.path() / name).string(); };
    {
        HeldNames held(posix::remove_if_empty);
        for (const char* name : {"corriendo.pdf", "vacio.txt", "fallo.pdf"}) {
            ASSERT_EQ(posix::claim_name(at(name)), NameClaim::claimed);
            held.hold(at(name));
        }
        held.keep(at("vacio.txt"));    // an empty download that finished: the user's file
        held.release(at("fallo.pdf")); // a download that failed
        EXPECT_FALSE(posix::path_is_taken(at("fallo.pdf")));
        EXPECT_TRUE(posix::path_is_taken(at("corriendo.pdf")));
    } // the program ends with "corriendo.pdf" still downloading
    EXPECT_FALSE(posix::path_is_taken(at("corriendo.pdf")));
    EXPECT_TRUE(std::filesystem::is_regular_file(at("vacio.txt")));
}

} // namespace
} // namespace orvante::shell
