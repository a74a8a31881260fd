// Keeping the session awake: silently absent without a session bus or without a screensaver
// on it, asked again only after a pause, never ending the program.
#include "services/session_awake.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

TEST(SessionAwake, NoBusIsNoInhibitAndRetriesAfterAPause)
{
    testing_support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", nullptr);
    services::SessionAwake awake;
    EXPECT_FALSE(awake.keepAwake());
    EXPECT_FALSE(awake.held());
    for (uint32_t i = 0; i < services::SessionAwake::kRetryTicks; ++i)
        EXPECT_FALSE(awake.keepAwake());
    EXPECT_EQ(awake.attempts(), 1u);
    EXPECT_FALSE(awake.keepAwake());
    EXPECT_EQ(awake.attempts(), 2u);
}

TEST(SessionAwake, BusWithoutAScreensaver)
{
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "no dbus-daemon on this machine";
    // A private session bus of our own, never the user's.
    std::FILE *out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(out, nullptr);
    char address[512] = {};
    char pidText[32] = {};
    const bool read = std::fgets(address, sizeof address, out) && std::fgets(pidText, sizeof pidText, out);
    ::pclose(out);
    ASSERT_TRUE(read);
    std::string bus = address;
    while (!bus.empty() && (bus.back() == '\n' || bus.back() == '\r'))
        bus.pop_back();
    const pid_t pid = static_cast<pid_t>(std::atoi(pidText));
    ASSERT_GT(pid, 0);
    {
        testing_support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.c_str());
        services::SessionAwake awake;
        EXPECT_FALSE(awake.keepAwake()) << "nobody owns org.freedesktop.ScreenSaver here";
        EXPECT_EQ(awake.attempts(), 1u);
    }
    ::kill(pid, SIGTERM);
}

} // namespace
