/*
 * Checks where console lines end up: in a log file that takes over standard error, or in a capture
 * object that collects them in memory. The fixture saves standard error, plants an old log file
 * and undoes both afterwards. Its tests set a path, write, and look at the file; the last test
 * nests two captures and writes from four threads.
 */
#include "Core/CConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

using ::testing::ElementsAre;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Log-file tests re-open standard error on a file; the fixture puts the test's own stderr back.
class ConsoleLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        savedStderr = dup(2);
        path = ::testing::TempDir() + "qel-console-" + std::to_string(getpid()) + ".log";
        std::ofstream(path) << "left over from an earlier run\n";
    }
    void TearDown() override {
        setConsoleLogPath(nullptr);
        // Text still buffered has to reach the log before descriptor 2 points back at the saved
        // one; flushed after dup2, it would land in the test's own standard error.
        std::fflush(stderr);
        dup2(savedStderr, 2);
        close(savedStderr);
        std::clearerr(stderr);
        std::remove(path.c_str());
    }

    int savedStderr = -1;
    std::string path;
};

TEST_F(ConsoleLogFile, FirstLineTruncatesLaterLinesAppend) {
    setConsoleLogPath(path.c_str());
    writeConsole("first");
    EXPECT_EQ(readFile(path), "first\n");
    writeConsole("second", true);
    writeConsole("part ", false);
    writeConsole("continued");
    EXPECT_EQ(readFile(path), "first\nsecond\npart continued\n");

    // The next write starts the file over, as the first one did.
    clearConsole();
    writeConsole("after clear");
    EXPECT_EQ(readFile(path), "after clear\n");
    writeConsole("more");
    EXPECT_EQ(readFile(path), "after clear\nmore\n");
}

TEST_F(ConsoleLogFile, NoPathWritesNoFile) {
    setConsoleLogPath("");
    // Removes the file planted by SetUp, so one found afterwards would have to come from the
    // write.
    std::remove(path.c_str());
    writeConsole("dropped");
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(ConsoleLogFile, UnopenableFileLosesOnlyThatLine) {
    setConsoleLogPath((path + ".missing-folder/log").c_str());
    writeConsole("lost");
    setConsoleLogPath(path.c_str());
    writeConsole("kept");
    EXPECT_EQ(readFile(path), "kept\n");
}

TEST(ConsoleCapture, CollectsLinesFromManyThreadsAndRestoresThePreviousSink) {
    CConsoleCapture outer;
    {
        CConsoleCapture inner;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 100; ++i) writeConsole("x");
            });
        // Joined before reading, so the count of 4 * 100 lines is final.
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(inner.lines().size(), 400u);
    }
    EXPECT_EQ(getConsoleWindow(), &outer);
    writeConsole("to outer");
    EXPECT_THAT(outer.lines(), ElementsAre("to outer"));
}

} // namespace
} // namespace qel
