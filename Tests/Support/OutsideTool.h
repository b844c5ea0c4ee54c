// Tests that need an outside program (Xvfb, dbus-daemon, Ardour, the X server's XTest) skip without it on
// a developer's machine, saying why. Under continuous integration (CI=true) the set-up script has
// installed every such program, so there a missing program, or one that did not start, fails the test
// with the same reason instead of passing it by silently.
//
//     qel::test::VirtualDisplay display("320x200x24");
//     if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
//
// GTest's macros return from the calling function: use it in a test body or a fixture's SetUp.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace qel::test {

// True when the environment says continuous integration ("CI=true", as CI services and .ci/run set it).
inline bool outsideToolsRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

} // namespace qel::test

#define QEL_SKIP_WITHOUT_TOOL(why)                                                                           \
    do {                                                                                                     \
        if (::qel::test::outsideToolsRequired())                                                             \
            GTEST_FAIL() << why                                                                              \
                         << " (under CI=true every outside program must be there: Tools/setup-debian.sh)";   \
        GTEST_SKIP() << why;                                                                                 \
    } while (0)
