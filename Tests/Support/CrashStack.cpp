// A library a test preloads (LD_PRELOAD) into an outside program it starts (Ardour), so that a crash
// says where it happened: on a fatal signal (a bad address, a bus error, an illegal instruction, a
// division by zero) the crashing thread writes the line "crash stack (signal N):" and its frames, one a
// line ("library(symbol+offset)[address]", as glibc's backtrace_symbols_fd writes them), to standard
// error, and the program then ends by the same signal as it would have without the library. The test
// reads from the frames' libraries whose code crashed: the program's own, or a plug-in it had called.
//
// Threads: any; the handler runs on the crashing thread, on a stack of its own (a crash from a stack
// overflow still reports), and touches neither the heap nor locks (the crash may come from a damaged
// heap).
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
char alternateStack[64 * 1024];

void report(int signal) {
    char line[48];
    const int length = std::snprintf(line, sizeof line, "crash stack (signal %d):\n", signal);
    if (length > 0) (void)!::write(2, line, size_t(length));
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
    // The handler was reset on entry: the signal, raised again when the handler returns (a fault) or now
    // (a signal sent), ends the program as before.
    raise(signal);
}

__attribute__((constructor)) void installCrashStack() {
    // The first backtrace loads the unwinder (which allocates): done here, not in a crash.
    void* frames[2];
    (void)backtrace(frames, 2);
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = report;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

} // namespace
