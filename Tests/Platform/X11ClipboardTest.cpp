// The X11 back end between two clients of a private virtual X server (skipped when Xvfb is absent).
#include "Platform/Clipboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

extern char** environ;

namespace {

// Starts "Xvfb -displayfd <fd>" (it picks a free display and writes its number) and stops it.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's end must survive exec: duplicate it onto a fixed number without close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 9);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb",    "-displayfd", "9",        "-nolisten", "tcp",
                              "-screen", "0",          "64x64x24", nullptr};
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(X11Clipboard, TextPassesBetweenTwoClients) {
    VirtualDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "Xvfb is not available";
    auto writer = plat::makeX11Clipboard(display.name().c_str());
    auto reader = plat::makeX11Clipboard(display.name().c_str());
    ASSERT_TRUE(writer && reader);

    plat::ClipboardText text;
    EXPECT_FALSE(reader->readText(text)); // nobody owns the selection yet

    const std::string sample = "Tape \xe2\x82\xac caf\xc3\xa9";
    ASSERT_TRUE(writer->writeText(sample));
    ASSERT_TRUE(reader->readText(text));
    EXPECT_EQ(text.kind, plat::ClipboardTextKind::Utf8);
    EXPECT_EQ(text.bytes, sample);
    ASSERT_TRUE(writer->readText(text)); // the owner answers from its own copy
    EXPECT_EQ(text.bytes, sample);

    // Ownership passes to the reader; the writer now asks the new owner.
    ASSERT_TRUE(reader->writeText(""));
    ASSERT_TRUE(writer->readText(text));
    EXPECT_EQ(text.bytes, "");

    // A client that goes away leaves the selection without an owner.
    reader.reset();
    EXPECT_FALSE(writer->readText(text));
}

} // namespace
