/*
 * Checks the in-memory console window: it keeps the newest 250 lines, stores bytes as characters,
 * takes writes and clears from several threads, and can run a thread of its own. Lines arrive
 * either through writeConsole, once the window is installed with setConsoleWindow, or by calling
 * write directly.
 */
#include "Core/CConsoleWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

TEST(ConsoleWindow, WritersOnManyThreadsWhileClearing) {
    CConsoleWindow window;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&window, t] {
            for (int i = 0; i < 200; ++i) {
                window.write(("thread " + std::to_string(t)).c_str());
                // Clears four times, at i = 0, 50, 100 and 150, so the final count depends on
                // timing and just its upper bound can be checked.
                if (t == 0 && i % 50 == 0) window.clear();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_LE(window.lineCount(), 250);
    window.write("last");
    EXPECT_EQ(window.line(window.lineCount() - 1).toStdString(), "last");
}

// The window's own thread runs under its name, sleeps through wake-ups and ends when stopped or when
// the window goes.
TEST(ConsoleWindow, OwnThreadRunsNamedUntilStopped) {
    auto* window = new CConsoleWindow();
    EXPECT_FALSE(window->isRunning());
    EXPECT_EQ(window->getName().toStdString(), kConsoleThreadName);
    ASSERT_EQ(window->runThread(false), nullptr);
    EXPECT_TRUE(window->isRunning());
    window->wakeUp();
    window->write("while running");
    EXPECT_TRUE(window->isRunning());
    window->stopThread();
    EXPECT_FALSE(window->isRunning());
    EXPECT_EQ(window->lineCount(), 1);

    // A stopped window can be started again; this run is left going so that delete has to end it.
    ASSERT_EQ(window->runThread(false), nullptr);
    delete window; // stops the running thread first
}

} // namespace
} // namespace qel
