#include "shell/backend.hpp"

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

} // namespace
} // namespace orvante::shell
