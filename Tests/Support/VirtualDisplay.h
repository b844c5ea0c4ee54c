// A private virtual X server for tests of the X11 back ends; the server stops when the object goes.
// `name()` is empty when Xvfb could not be started, and the test then skips.
//
// "-noreset": an X server resets when its last client leaves and drops every connection it has taken
// meanwhile, so a program started right after another one ended (a test's next vst3host run) could
// find the display closing on it ("Connection reset by peer"), more often the busier the machine.
//
// The display number is chosen here, not by Xvfb: "-displayfd" alone takes the lowest free number, which
// the next test on the machine (ours or another checkout's) takes again the moment a server ends, while a
// client of the ended server (a helper still starting, a program that reconnects) may still connect to it
// and then reaches the new test's server with its windows and input. The numbers come from a wide range
// instead, from a place drawn for each process and never given twice by it; a number in use (a live
// server's socket or lock file) makes Xvfb refuse it, and the next one is tried. "-displayfd" still
// tells when the server is ready.
#pragma once

#include "Support/ReportingDaemon.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>

namespace qel::test {

class VirtualDisplay {
public:
    // The display numbers drawn from: above those desktops and xvfb-run use, below 65535 - 6000 (the
    // X server's limit for a display's TCP port, even with TCP off).
    static constexpr int kFirstNumber = 200, kNumbers = 59000;
    // Numbers tried before giving up (each refusal is a server that ends at once).
    static constexpr int kAttempts = 40;

    // `screen` is Xvfb's screen geometry, e.g. "320x200x24".
    explicit VirtualDisplay(const char* screen = "320x200x24") {
        for (int attempt = 0; attempt < kAttempts && name_.empty(); ++attempt) {
            const std::string number = std::to_string(nextNumber());
            server_ = std::make_unique<ReportingDaemon>(std::vector<std::string>{
                "Xvfb", ":" + number, "-displayfd", std::to_string(ReportingDaemon::kReportFd), "-noreset",
                "-nolisten", "tcp", "-screen", "0", screen});
            if (server_->report() == number) name_ = ":" + number;
            // Only a server that refused its number at once is followed by another number; no Xvfb at
            // all, or one that did not answer in time, is not.
            else if (!server_->closedSilently())
                break;
        }
    }

    const std::string& name() const { return name_; }
    // The server's process id (for its processor time), -1 when it did not start.
    pid_t serverPid() const { return name_.empty() ? -1 : server_->pid(); }

private:
    // The next number of this process: consecutive from a start drawn once, wrapping within the range.
    static int nextNumber() {
        static std::atomic<int> next{[] {
            std::seed_seq seed{int(getpid()),
                               int(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff)};
            std::mt19937 draw(seed);
            return int(draw() % kNumbers);
        }()};
        return kFirstNumber + next++ % kNumbers;
    }

    std::unique_ptr<ReportingDaemon> server_;
    std::string name_;
};

} // namespace qel::test
