#include "Core/CConsoleWindow.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(ConsoleWindow, KeepsTheNewest250Lines) {
    CConsoleWindow window;
    CConsole* previous = setConsoleWindow(&window);
    for (int i = 1; i <= 300; ++i) writeConsole(("line " + std::to_string(i)).c_str());
    setConsoleWindow(previous);

    ASSERT_EQ(window.lineCount(), 250);
    EXPECT_EQ(window.line(0).toStdString(), "line 51");
    EXPECT_EQ(window.line(249).toStdString(), "line 300");

    setConsoleWindow(&window);
    clearConsole();
    setConsoleWindow(previous);
    EXPECT_EQ(window.lineCount(), 0);
}

TEST(ConsoleWindow, KeepsBytesAsCharacters) {
    CConsoleWindow window;
    window.write("caf\xE9");
    ASSERT_EQ(window.lineCount(), 1);
    EXPECT_EQ(window.line(0).length(), 4);
    EXPECT_EQ(window.line(0).charAt(3), 0xE9);
}

} // namespace
} // namespace qel
