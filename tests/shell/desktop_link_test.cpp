// A link handed to the desktop starts the default handler with the user's own umask, not the
// application's. The handler here is a probe script registered for https in a desktop
// database of the test's own; it reports its umask and its argument through a FIFO.

#include "platform/shell/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::shell {
namespace {

class DesktopLink : public ::testing::Test {
protected:
    // Before any GIO call: GIO reads these variables once, and no thread runs yet.
    static void SetUpTestSuite() {
        dir() = std::filesystem::temp_directory_path() / ("tarnwell-desktop-link-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir());
        std::filesystem::create_directories(dir() / "data" / "applications");
        std::filesystem::create_directories(dir() / "config");
        std::ofstream(dir() / "probe") << "#!/bin/sh\n{ umask; printf '%s\\n' \"$1\"; } > '" << fifo().string()
                                       << "'\n";
        std::filesystem::permissions(dir() / "probe", std::filesystem::perms::owner_all);
        std::ofstream(dir() / "data" / "applications" / "tarnwell-umask-probe.desktop")
            << "[Desktop Entry]\nType=Application\nName=Umask probe\nExec=" << (dir() / "probe").string()
            << " %u\nMimeType=x-scheme-handler/https;\n";
        std::ofstream(dir() / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=tarnwell-umask-probe.desktop\n";
        ::setenv("XDG_DATA_HOME", (dir() / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir() / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir() / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (dir() / "none").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir() / "no-bus").string()).c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir()); }

    static std::filesystem::path& dir() {
        static std::filesystem::path path;
        return path;
    }
    static std::filesystem::path fifo() { return dir() / "report"; }

    // What the probe wrote, once it closed the FIFO; empty when it never came.
    static std::string probe_report(int reader) {
        std::string report;
        char buffer[256];
        for (;;) {
            pollfd ready{reader, POLLIN, 0};
            if (::poll(&ready, 1, 60'000) <= 0) return {};
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n == 0) return report;
            if (n > 0) report.append(buffer, static_cast<std::size_t>(n));
            else if (errno != EAGAIN && errno != EINTR) return {};
        }
    }
};

TEST_F(DesktopLink, TheHandlerGetsTheUsersUmaskWhileOurFilesStayPrivate) {
    const mode_t before = ::umask(0);
    for (const mode_t user : {mode_t{022}, mode_t{002}, mode_t{027}}) {
        ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
        const int reader = ::open(fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);

        ::umask(user);
        const mode_t user_umask = ::umask(077);  // as the application does at its start
        const std::string url = "https://example.invalid/docs?a=1&b='x'";
        const auto opened = open_with_desktop(url, user_umask);
        ASSERT_TRUE(opened) << opened.message();
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(user));
        EXPECT_EQ(probe_report(reader), std::string(mode) + "\n" + url + "\n");
        EXPECT_EQ(::umask(077), 077) << "the application's own mask is kept";

        ::close(reader);
        std::filesystem::remove(fifo());
    }
    ::umask(before);
}

}  // namespace
}  // namespace platform::shell
