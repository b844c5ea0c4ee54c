/*
 * Checks the path, config folder and clipboard helpers against fixed expectations. The folder test
 * changes the process's own environment, so it saves what it finds first and puts it back last.
 */
#include "Platform/Clipboard.h"
#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A bundle lies three levels above its module: /a/b.vst3/Contents/aarch64-linux/b.so gives
// /a/b.vst3. The next three rows each break one condition (-linux, .vst3, Contents) and give an
// empty string.
TEST(PlatformFiles, BundlePathOfModule) {
    struct Case {
        const char* module;
        const char* bundle;
    } cases[] = {
        {"/usr/lib/vst3/ZORVA Mag Stage.vst3/Contents/x86_64-linux/ZORVA Mag Stage.so",
         "/usr/lib/vst3/ZORVA Mag Stage.vst3"},
        {"/a/b.vst3/Contents/aarch64-linux/b.so", "/a/b.vst3"},
        {"/a/b.vst3/Contents/x86_64-win/b.so", ""},
        {"/a/b/Contents/x86_64-linux/b.so", ""},
        {"/a/b.vst3/Other/x86_64-linux/b.so", ""},
        {"/usr/bin/tests", ""},
        {"b.so", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::bundlePathOfModule(c.module), c.bundle) << c.module;
}

TEST(PlatformFiles, ModulePathOfACodeAddressIsThisProgram) {
    // The function's code must be linked into the test program itself; in a shared library the
    // path would name that library.
    const std::string path = plat::modulePathOf(reinterpret_cast<const void*>(&plat::bundlePathOfModule));
    EXPECT_NE(path.find("runtime_platform_tests"), std::string::npos) << path;
}

TEST(PlatformFiles, ConfigFoldersFollowXdg) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate getenv's pointers, which later only tell whether a
    // variable was set.
    const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";

    setenv("XDG_CONFIG_HOME", "/x/conf", 1);
    EXPECT_EQ(plat::userConfigFolder(), "/x/conf/");
    setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(plat::userConfigFolder(), "/home/u/.config/");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(plat::userConfigFolder(), "");
    EXPECT_EQ(plat::localConfigFolder(), "/etc/xdg/");

    // A variable unset at the start needs nothing here, being unset already.
    if (oldXdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
}

TEST(PlatformClipboard, MemoryStoreRoundTrip) {
    auto clipboard = plat::makeMemoryClipboard();
    plat::ClipboardText text;
    EXPECT_FALSE(clipboard->readText(text));
    // The e is spelled \x65, since a plain e would extend the hex escape before it.
    for (const char* sample : {"", "plain", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac"}) {
        ASSERT_TRUE(clipboard->writeText(sample));
        ASSERT_TRUE(clipboard->readText(text));
        EXPECT_EQ(text.kind, plat::ClipboardTextKind::Utf8);
        EXPECT_EQ(text.bytes, sample);
    }
}

} // namespace
