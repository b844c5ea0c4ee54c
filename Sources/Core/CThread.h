// Threads of the framework.
//
// qel::CThread wraps one POSIX thread with a wake-up flag and condition and a stop flag; a thread
// may carry a name, and running named threads are listed in a process-wide registry
// (getThreadName). qel::CPersistentThread lives on between jobs and runs one qel::CWorkerThread
// job per wake-up. qel::CWorkerThreadPool is one batch: the caller adds jobs (each gets a
// persistent thread from the process-wide idle list, or a new one named "worker-thread"), starts
// them, works on the same task itself, waits for the batch and hands the threads back.
//
// Lifecycle: a CThread is created stopped; runThread makes it running; stopThread (also from the
// destructor) sets the stop flag, wakes the thread and joins it. A derived class whose run() uses
// its own members must call stopThread() in its own destructor, before those members go.
// Persistent threads live until the library is unloaded: they sleep between jobs and sit on the
// idle list between batches; the idle list only grows, to the largest number of threads used at
// the same time.
//
// Threads: runThread and stopThread are called by the thread's owner; waitForWakeUp only on the
// thread itself; wakeUp from any thread. A pool is used by the one thread that owns the batch.
// High priority asks for round-robin scheduling at the maximum priority; where that needs a
// privilege the process lacks, the thread runs at normal priority instead.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CPool.h"
#include "Core/CString.h"
#include "Platform/Atomics.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace qel {

constexpr char kErrThreadAlreadyRunning[] =
    "@qelstr_CThread_runThread_AlreadyRunning Thread is already running.";
constexpr char kErrThreadAttrs[] =
    "@qelstr_CThread_runThread_createThreadAttrsError Error creating thread attributes.";
constexpr char kErrThreadCreate[] = "@qelstr_CThread_runThread_createThreadError Error creating thread.";
// The name of the pool's persistent threads.
constexpr char kWorkerThreadName[] = "worker-thread";

class CThread : public CCheckedObject {
public:
    CThread() = default;
    explicit CThread(const CString& name);
    ~CThread() override;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread, which calls run(); an error of run() goes to the console log.
    [[nodiscard]] CError* runThread(bool highPriority);
    // Sets the stop flag, wakes the thread and joins it; nothing when it is not running.
    void stopThread();
    // On the thread itself: sleeps until woken, consumes the wake-up and returns false once the
    // stop flag is set. A wake-up that came before the wait is not lost.
    bool waitForWakeUp();
    // Any thread: sets the wake flag and signals the condition.
    void wakeUp();

    // The thread body.
    [[nodiscard]] virtual CError* run() = 0;

    bool isRunning() const { return running.load(); }
    bool isStopping() const { return stop.load(); }
    const CString& getName() const { return name; }
    // Whether the last runThread got the round-robin scheduling it asked for.
    bool hasHighPriority() const { return highPriorityGranted; }

    // The registered name of a running named thread, or the empty string.
    static CString getThreadName(pthread_t handle);

protected:
    // Waits for and consumes one wake-up, without looking at the stop flag.
    void consumeWakeUp();

    pthread_t handle{};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    bool wake = false; // under mutex
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    bool highPriorityGranted = false;
    CString name;

private:
    static void* entry(void* self);
};

class CPersistentThread;
class CWorkerThreadPool;

// A job of a batch. The pool owns its jobs from addJob until release().
class CWorkerThread : public CCheckedObject {
public:
    ~CWorkerThread() override;
    // The job's work; its error stays in the job until the pool's wait() takes it.
    [[nodiscard]] virtual CError* run() = 0;

    CError* error = nullptr;             // owned; the result of the last run
    CPersistentThread* thread = nullptr; // the thread it was given to
};

class CPersistentThread : public CThread {
public:
    CPersistentThread();
    // Deletes the successor on the idle list first, then stops this thread and deletes its job.
    ~CPersistentThread() override;

    // Marks the thread busy and wakes it to run its job.
    virtual void startJob();
    [[nodiscard]] CError* run() override;

    // Persistent threads created in this process (tests: reuse across batches).
    static int64_t createdCount();

private:
    friend class CWorkerThreadPool;
    CPersistentThread* next = nullptr; // owned: the next thread of the idle list
    CWorkerThreadPool* pool = nullptr; // the batch it works for
    CWorkerThread* job = nullptr;      // owned
    bool busy = false;                 // under the pool's spin lock
};

class CWorkerThreadPool : public CCheckedObject {
public:
    CWorkerThreadPool();
    // release(), then the pool's own parts.
    ~CWorkerThreadPool() override;
    CWorkerThreadPool(const CWorkerThreadPool&) = delete;
    CWorkerThreadPool& operator=(const CWorkerThreadPool&) = delete;

    // Binds job to a persistent thread of this batch (an idle one, or a new "worker-thread");
    // the job does not start yet. On success the pool owns the job; on failure the caller keeps it
    // and the pool is unchanged.
    [[nodiscard]] CError* addJob(CWorkerThread* job);
    // Starts every job of the batch (startJob on each worker).
    void startJobs();
    // Waits until no job runs. With reportErrors the first job error found is returned at once
    // (other jobs may still run); otherwise job errors are printed to the console log and dropped.
    [[nodiscard]] CError* wait(bool reportErrors);
    // Waits for the batch (errors printed), deletes the jobs and returns the threads to the idle list.
    void release();

    int32_t workerCount() const { return workers.size(); }
    CPersistentThread* worker(int32_t i) const { return workers[i]; }

    // Threads on the process-wide idle list (tests).
    static int32_t idleCount();
    // Takes the whole idle list and stops and frees its threads (the user interface's last bridge goes).
    static void endIdleThreads();

private:
    friend class CPersistentThread;
    plat::SpinLock lock; // guards the workers' busy flags and waiting
    CArray<CPersistentThread*> workers;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    bool done = false;    // under mutex
    bool waiting = false; // under lock
};

} // namespace qel
