// qel::CConsoleWindow: a console sink that keeps the newest 250 lines in memory for a window that
// shows them. Installed with qel::setConsoleWindow (Core/CConsole.h); this product installs none.
//
// Threads: write and clear may be called from any thread; they are serialised by the window's own
// recursive mutex and run before the console log's mutex is taken. lineCount and line take the same
// mutex.
#pragma once

#include <mutex>

#include "Core/CConsole.h"
#include "Core/CString.h"

namespace qel {

class CConsoleWindow : public CConsole {
public:
    static constexpr int32_t kMaxLines = 250;

    CConsoleWindow() = default;
    ~CConsoleWindow() override = default;
    CConsoleWindow(const CConsoleWindow&) = delete;
    CConsoleWindow& operator=(const CConsoleWindow&) = delete;

    // Deletes every line.
    void clear() override;
    // Adds text (one 8-bit character per byte) as the newest line; the oldest goes beyond 250.
    void write(const char* text) override;

    int32_t lineCount() const;
    // A copy of line i, oldest first.
    CString line(int32_t i) const;

private:
    mutable std::recursive_mutex mutex;
    CArray<CString*> lines;
};

} // namespace qel
