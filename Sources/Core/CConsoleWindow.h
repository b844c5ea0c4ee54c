// qel::CConsoleWindow: a console sink that keeps the newest 250 lines in memory for a window that
// shows them, with a thread of its own (named "console") for that window. Installed with
// qel::setConsoleWindow (Core/CConsole.h); this product installs none.
//
// The thread is created stopped; its owner starts it with runThread and stops it with stopThread
// (the destructor stops it too). Its body only waits for wake-ups until it is told to stop: how the
// lines are shown is up to the window that reads them.
//
// Threads: write and clear may be called from any thread; they are serialised by the window's own
// recursive mutex and run before the console log's mutex is taken. lineCount and line take the same
// mutex. runThread and stopThread are called by the owner, run only on the window's own thread.
// Library: qel_core.
#pragma once

#include "Core/CConsole.h"
#include "Core/CString.h"
#include "Core/CThread.h"

#include <mutex>

namespace qel {

// The name of the console window's thread.
constexpr char kConsoleThreadName[] = "console";

class CConsoleWindow : public CConsole, public CThread {
public:
    static constexpr int32_t kMaxLines = 250;

    // Both bases come from the pool; these pick one pair of operators.
    using CConsole::operator new;
    using CConsole::operator delete;

    CConsoleWindow();
    // Stops the thread before the lines and the mutex it uses go.
    ~CConsoleWindow() override;
    CConsoleWindow(const CConsoleWindow&) = delete;
    CConsoleWindow& operator=(const CConsoleWindow&) = delete;

    // Deletes every line.
    void clear() override;
    // Adds text (one 8-bit character per byte) as the newest line; the oldest goes beyond 250.
    void write(const char* text) override;

    // The thread body: takes the mutex once (so it starts after a write in progress), then waits
    // for wake-ups until the thread is told to stop.
    [[nodiscard]] CError* run() override;

    int32_t lineCount() const;
    // A copy of line i, oldest first.
    CString line(int32_t i) const;

private:
    mutable std::recursive_mutex mutex;
    CArray<CString*> lines;
};

} // namespace qel
