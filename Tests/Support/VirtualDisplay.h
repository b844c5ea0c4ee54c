// A private virtual X server for tests of the X11 back ends: "Xvfb -displayfd <fd>" picks a free display
// and writes its number; the server stops when the object goes. `name()` is empty when Xvfb could not
// be started, and the test then skips.
#pragma once

#include "Support/ReportingDaemon.h"

#include <string>

namespace qel::test {

class VirtualDisplay {
public:
    // `screen` is Xvfb's screen geometry, e.g. "320x200x24".
    explicit VirtualDisplay(const char* screen = "320x200x24")
        : server_({"Xvfb", "-displayfd", std::to_string(ReportingDaemon::kReportFd), "-nolisten", "tcp",
                   "-screen", "0", screen}) {
        if (!server_.report().empty()) name_ = ":" + server_.report();
    }

    const std::string& name() const { return name_; }
    // The server's process id (for its processor time), -1 when it did not start.
    pid_t serverPid() const { return server_.pid(); }

private:
    ReportingDaemon server_;
    std::string name_;
};

} // namespace qel::test
