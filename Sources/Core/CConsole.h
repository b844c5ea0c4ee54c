// The console log: the framework's one outlet for diagnostic lines (printed errors, timing lines,
// tree dumps).
//
// qel::writeConsole hands a line to up to two sinks: the process-wide console window, when one is
// installed (qel::setConsoleWindow), and the log file, when the log-file path is not empty. The log
// file is standard error re-opened on that path at every line, "wb" (truncate) for the first line
// after start-up or after qel::clearConsole and "ab" (append) otherwise, under one process-wide
// recursive mutex, and flushed per line. The product sets no path and installs no window, so by
// default lines go nowhere.
//
// Threads: any thread may write or clear. The window sink is called before the console mutex is taken
// and serialises itself. Installing or removing a window is for start-up, shut-down and tests: lines
// written by other threads meanwhile may reach either sink.
//
// Tests capture lines with qel::CConsoleCapture:
//     qel::CConsoleCapture capture;            // installed until it goes out of scope
//     error->print();
//     EXPECT_THAT(capture.lines(), ElementsAre("Bad thing.", "Sources/Core/CFoo( 12 )"));
// Library: qel_core.
#pragma once

#include "Core/CPool.h"

#include <mutex>
#include <string>
#include <vector>

namespace qel {

// A sink of console lines.
class CConsole : public CCheckedObject {
public:
    // Drops every line kept so far.
    virtual void clear() = 0;
    // Receives one line (8-bit text, NUL-terminated, without its line end).
    virtual void write(const char* text) = 0;
};

// Writes one line (or, without lineEnd, a piece of one in the log file) to the console sinks.
void writeConsole(const char* text, bool lineEnd = true);

// Clears the console window and makes the next log-file line start the file afresh.
void clearConsole();

// Installs the process-wide console window (null removes it) and returns the previous one.
// The caller keeps ownership.
CConsole* setConsoleWindow(CConsole* window);
CConsole* getConsoleWindow();

// Sets the log-file path (empty or null: no log file). The product's path is empty; tools and tests
// set one. The next line written truncates the file.
void setConsoleLogPath(const char* path);
// Whether a log-file path is set.
bool hasConsoleLogPath();

// Test aid: keeps every console line while it lives, installed as the console window on construction
// and replaced by the previous window on destruction.
class CConsoleCapture : public CConsole {
public:
    CConsoleCapture();
    ~CConsoleCapture() override;
    CConsoleCapture(const CConsoleCapture&) = delete;
    CConsoleCapture& operator=(const CConsoleCapture&) = delete;

    void clear() override;
    void write(const char* text) override;

    // The lines received so far, oldest first.
    std::vector<std::string> lines() const;

private:
    CConsole* previous;
    mutable std::mutex mutex;
    std::vector<std::string> kept;
};

} // namespace qel
