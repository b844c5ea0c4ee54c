// The X11 back end between two clients of a private virtual X server (skipped when Xvfb is absent).
#include "Platform/Clipboard.h"
#include "Support/OutsideTool.h"
#include "Support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(X11Clipboard, TextPassesBetweenTwoClients) {
    qel::test::VirtualDisplay display("64x64x24");
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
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
