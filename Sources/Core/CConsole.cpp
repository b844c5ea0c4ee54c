#include "Core/CConsole.h"

#include "Core/CStartup.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef QEL_CONSOLE_LOG_PATH
#define QEL_CONSOLE_LOG_PATH ""
#endif

namespace qel {

namespace {

// Constant-initialised, never destroyed: lines may still be written while static objects go away.
pthread_mutex_t consoleMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::atomic<CConsole*> consoleWindow{nullptr};

// Guarded by consoleMutex. The path starts as the build's constant.
const char* logPath = QEL_CONSOLE_LOG_PATH;
char* ownedLogPath = nullptr;
bool firstWrite = true;
std::atomic<bool> hasLogPath{QEL_CONSOLE_LOG_PATH[0] != 0};

class ConsoleLock {
public:
    ConsoleLock() { pthread_mutex_lock(&consoleMutex); }
    ~ConsoleLock() { pthread_mutex_unlock(&consoleMutex); }
    ConsoleLock(const ConsoleLock&) = delete;
    ConsoleLock& operator=(const ConsoleLock&) = delete;
};

// Unload: the log path set by the program is forgotten (the file itself stays).
void forgetLogPath() {
    setConsoleLogPath(nullptr);
}

} // namespace

// The mutex is constant-initialised; its step only gives back the log path at unload, after every
// later exit action has written its lines.
QEL_LOAD_ACTION(consoleLogAction, kStepConsoleMutex, nullptr, forgetLogPath);

void writeConsole(const char* text, bool lineEnd) {
    if (CConsole* window = consoleWindow.load(std::memory_order_acquire)) window->write(text);
    if (!hasLogPath.load(std::memory_order_acquire)) return;

    ConsoleLock lock;
    if (!logPath[0]) return;
    const char* mode = firstWrite ? "wb" : "ab";
    firstWrite = false;
    // A failed re-open loses this line for the file; the next line tries again.
    if (!std::freopen(logPath, mode, stderr)) return;
    std::fwrite(text, 1, std::strlen(text), stderr);
    if (lineEnd) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void clearConsole() {
    if (CConsole* window = consoleWindow.load(std::memory_order_acquire)) window->clear();
    ConsoleLock lock;
    firstWrite = true;
}

CConsole* setConsoleWindow(CConsole* window) {
    return consoleWindow.exchange(window, std::memory_order_acq_rel);
}

CConsole* getConsoleWindow() {
    return consoleWindow.load(std::memory_order_acquire);
}

void setConsoleLogPath(const char* path) {
    ConsoleLock lock;
    std::free(ownedLogPath);
    ownedLogPath = nullptr;
    if (path && path[0]) {
        ownedLogPath = strdup(path);
        logPath = ownedLogPath;
    } else {
        logPath = "";
    }
    firstWrite = true;
    hasLogPath.store(logPath[0] != 0, std::memory_order_release);
}

bool hasConsoleLogPath() {
    return hasLogPath.load(std::memory_order_acquire);
}

CConsoleCapture::CConsoleCapture() {
    previous = setConsoleWindow(this);
}

CConsoleCapture::~CConsoleCapture() {
    setConsoleWindow(previous);
}

void CConsoleCapture::clear() {
    std::lock_guard<std::mutex> guard(mutex);
    kept.clear();
}

void CConsoleCapture::write(const char* text) {
    std::lock_guard<std::mutex> guard(mutex);
    kept.emplace_back(text);
}

std::vector<std::string> CConsoleCapture::lines() const {
    std::lock_guard<std::mutex> guard(mutex);
    return kept;
}

} // namespace qel
