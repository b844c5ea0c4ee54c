/*
 * Runs threads that sleep until woken, and pools that lend such threads to jobs. addJob takes a
 * thread from the shared idle list or starts a new one, startJobs marks the threads busy and wakes
 * them, wait sleeps until none is busy and collects their errors, and release puts the threads
 * back on the list. A pool's lock guards the busy and waiting flags, while its mutex and condition
 * carry the done signal. Where both are held, lock is taken before mutex.
 */
#include "Core/CThread.h"

#include "Core/CConsole.h"
#include "Core/CStartup.h"
#include "Core/CSystem.h"
#include "Core/CTreeMap.h"

#include <sched.h>

#include <cerrno>
#include <string>

namespace qel {

namespace {

// Named-thread registry: handle -> name of every running named thread.
struct NamedThreads {
    // Guards names. It is a spin lock, so holders do one map operation and let go.
    plat::SpinLock lock;
    CTreeMap<uint64_t, CString> names;
};

// Made at load, freed at unload (after the worker pool's threads are gone).
NamedThreads* gNamedThreads = nullptr;

NamedThreads& namedThreads() {
    return *gNamedThreads;
}

uint64_t keyOf(pthread_t handle) {
    return uint64_t(handle);
}

// Idle list of persistent threads; the head owns the chain. Made at load; deleted at unload, which
// stops every idle thread.
struct IdleList {
    pthread_mutex_t mutex;
    CPersistentThread* head = nullptr;
    IdleList() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~IdleList() {
        // The threads must be stopped while the list still exists; deleting the head reaches the
        // rest through their next pointers.
        delete head;
        pthread_mutex_destroy(&mutex);
    }
};

IdleList* gIdleList = nullptr;

IdleList& idleList() {
    return *gIdleList;
}

std::atomic<int64_t> gPersistentThreadsCreated{0};

} // namespace

QEL_LOAD_OBJECT(namedThreadsAction, kStepNamedThreads, gNamedThreads);
// Deleting the idle list stops its persistent threads.
QEL_LOAD_OBJECT(workerPoolAction, kStepWorkerPool, gIdleList);

// --- CThread --------------------------------------------------------------------------------------

CThread::CThread(const CString& threadName) : name(threadName) {}

// By the time this runs, the derived part of the object is gone. A derived class whose run uses
// its own members must therefore call stopThread in its own destructor, as CPersistentThread does;
// the call here then finds nothing to stop.
CThread::~CThread() {
    stopThread();
    pthread_mutex_destroy(&mutex);
    pthread_cond_destroy(&condition);
}

void* CThread::entry(void* self) {
    CThread* thread = static_cast<CThread*>(self);
    if (!thread->name.isEmpty()) {
        // Debuggers and process lists show the system's name, at most 15 bytes.
        const std::string systemName = thread->name.toStdString().substr(0, 15);
        pthread_setname_np(pthread_self(), systemName.c_str());
    }
    if (CError* error = thread->run()) CSystem::showErrorMessage(error);
    return nullptr;
}

CError* CThread::runThread(bool highPriority) {
    // The flag means started and not yet joined: it stays set after run returns, so stopThread
    // must come before another start.
    if (running.load()) return QEL_RAISE(kErrThreadAlreadyRunning);
    running.store(true);
    // Cleared before the thread exists; a stop left from an earlier run would end the new one at
    // its first check.
    stop.store(false);
    highPriorityGranted = false;

    pthread_attr_t attrs;
    if (pthread_attr_init(&attrs) != 0) {
        running.store(false);
        return QEL_RAISE(kErrThreadAttrs);
    }
    pthread_attr_setdetachstate(&attrs, PTHREAD_CREATE_JOINABLE);
    int rc = -1;
    if (highPriority) {
        // Without explicit scheduling the new thread would inherit its creator's policy, and the
        // settings below would be ignored.
        pthread_attr_setinheritsched(&attrs, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attrs, SCHED_RR);
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_RR);
        pthread_attr_setschedparam(&attrs, &param);
        pthread_attr_setscope(&attrs, PTHREAD_SCOPE_SYSTEM);
        rc = pthread_create(&handle, &attrs, &CThread::entry, this);
        highPriorityGranted = rc == 0;
        if (rc != 0) {
            // Real-time scheduling needs a privilege most users lack: run at normal priority.
            pthread_attr_destroy(&attrs);
            pthread_attr_init(&attrs);
            pthread_attr_setdetachstate(&attrs, PTHREAD_CREATE_JOINABLE);
        }
    }
    // rc is still -1 when no high priority was asked for, so this call serves both the ordinary
    // start and the fallback.
    if (rc != 0) rc = pthread_create(&handle, &attrs, &CThread::entry, this);
    pthread_attr_destroy(&attrs);
    if (rc != 0) {
        running.store(false);
        return QEL_RAISE(kErrThreadCreate);
    }
    // The creator registers the name once the handle is known, so for a moment the thread can run
    // while getThreadName still gives an empty string for it.
    if (!name.isEmpty()) {
        NamedThreads& registry = namedThreads();
        registry.lock.lock();
        registry.names.findOrInsert(keyOf(handle))->value = name;
        registry.lock.unlock();
    }
    return nullptr;
}

// Must be called from another thread, since a thread cannot join itself. stop is set before the
// wake-up: in the reverse order the thread could wake, see no stop and sleep again, and the join
// would not return.
void CThread::stopThread() {
    if (!running.load()) return;
    stop.store(true);
    wakeUp();
    pthread_join(handle, nullptr);
    if (!name.isEmpty()) {
        NamedThreads& registry = namedThreads();
        registry.lock.lock();
        registry.names.remove(keyOf(handle));
        registry.lock.unlock();
    }
    running.store(false);
}

// The flag remembers a wake-up that arrives before the thread waits. Several wake-ups before one
// consumeWakeUp count as one.
void CThread::wakeUp() {
    pthread_mutex_lock(&mutex);
    wake = true;
    pthread_cond_signal(&condition);
    pthread_mutex_unlock(&mutex);
}

void CThread::consumeWakeUp() {
    pthread_mutex_lock(&mutex);
    while (!wake) pthread_cond_wait(&condition, &mutex);
    wake = false;
    pthread_mutex_unlock(&mutex);
}

bool CThread::waitForWakeUp() {
    consumeWakeUp();
    return !stop.load();
}

CString CThread::getThreadName(pthread_t threadHandle) {
    NamedThreads& registry = namedThreads();
    registry.lock.lock();
    auto* node = registry.names.find(keyOf(threadHandle));
    // The value is taken while the lock is held, because stopThread may remove the node right
    // after.
    CString result = node ? node->value : emptyString;
    registry.lock.unlock();
    return result;
}

// --- Jobs and persistent threads ------------------------------------------------------------------

CWorkerThread::~CWorkerThread() {
    delete error;
}

CPersistentThread::CPersistentThread() : CThread(CString(kWorkerThreadName)) {}

CPersistentThread::~CPersistentThread() {
    // The idle list is short (one thread per core at most): recursion depth stays small.
    delete next;
    // The thread has to be joined before its job is deleted, as run may still be using it.
    stopThread();
    delete job;
}

int64_t CPersistentThread::createdCount() {
    return gPersistentThreadsCreated.load();
}

// busy is set before the wake-up. Otherwise a quick job could clear it first, and wait would then
// count a thread that has already finished.
void CPersistentThread::startJob() {
    pool->lock.lock();
    busy = true;
    pool->lock.unlock();
    wakeUp();
}

CError* CPersistentThread::run() {
    for (;;) {
        consumeWakeUp();
        if (stop.load()) return nullptr;
        CWorkerThreadPool* batch = pool;
        if (job) {
            CError* error = job->run();
            delete job->error; // a job runs once per batch; an earlier result was taken or is stale
            // Stored before busy is cleared; wait reads a job's error only once it has seen, under
            // lock, that the thread is not busy.
            job->error = error;
        }
        if (!batch) continue;
        batch->lock.lock();
        busy = false;
        // Signals only when wait has announced that it will sleep. Clearing the flag means one
        // signal for each such sleep, whichever thread finishes first. lock stays held throughout,
        // so wait cannot rescan, and the pool cannot go away, until the unlock below.
        if (batch->waiting) {
            batch->waiting = false;
            pthread_mutex_lock(&batch->mutex);
            batch->done = true;
            pthread_cond_signal(&batch->condition);
            pthread_mutex_unlock(&batch->mutex);
        }
        batch->lock.unlock();
    }
}

// --- Pool -----------------------------------------------------------------------------------------

CWorkerThreadPool::CWorkerThreadPool() = default;

CWorkerThreadPool::~CWorkerThreadPool() {
    release();
    pthread_mutex_destroy(&mutex);
    pthread_cond_destroy(&condition);
}

int32_t CWorkerThreadPool::idleCount() {
    IdleList& idle = idleList();
    pthread_mutex_lock(&idle.mutex);
    int32_t n = 0;
    for (CPersistentThread* t = idle.head; t; t = t->next) ++n;
    pthread_mutex_unlock(&idle.mutex);
    return n;
}

void CWorkerThreadPool::endIdleThreads() {
    IdleList& idle = idleList();
    pthread_mutex_lock(&idle.mutex);
    // The whole chain is detached at once, so an addJob running meanwhile finds an empty list and
    // starts a new thread.
    CPersistentThread* chain = idle.head;
    idle.head = nullptr;
    pthread_mutex_unlock(&idle.mutex);
    delete chain; // stops each thread of the chain, outside the mutex
}

// On success the job belongs to the thread, and release deletes it; on failure it stays with the
// caller. The job does not run before startJobs.
CError* CWorkerThreadPool::addJob(CWorkerThread* newJob) {
    IdleList& idle = idleList();
    pthread_mutex_lock(&idle.mutex);
    CPersistentThread* thread = idle.head;
    if (thread) {
        idle.head = thread->next;
        thread->next = nullptr;
    } else {
        thread = new CPersistentThread();
        if (CError* error = thread->runThread(false)) {
            pthread_mutex_unlock(&idle.mutex);
            delete thread; // never ran: nothing else knows it
            return QEL_WRAP(error);
        }
        ++gPersistentThreadsCreated;
    }
    pthread_mutex_unlock(&idle.mutex);

    newJob->thread = thread;
    // The thread sleeps until startJob; its wake-up orders these writes before its reads.
    thread->pool = this;
    delete thread->job;
    thread->job = newJob;
    workers.add(thread);
    return nullptr;
}

// Wakes every thread added since the last release, so a second call after wait runs the same jobs
// again.
void CWorkerThreadPool::startJobs() {
    for (CPersistentThread* thread : workers) thread->startJob();
}

// With reportErrors the first error found is returned at once, even while other jobs are running,
// so the caller must wait again or release. Without it, errors are printed and the call lasts
// until no thread is busy.
CError* CWorkerThreadPool::wait(bool reportErrors) {
    for (;;) {
        CArray<CError*> dropped;
        lock.lock();
        int32_t busyCount = 0;
        for (CPersistentThread* thread : workers) {
            if (thread->busy) {
                ++busyCount;
                continue;
            }
            CWorkerThread* job = thread->job;
            if (!job || !job->error) continue;
            CError* error = job->error;
            // Taken out of the job so that a later wait does not report it twice.
            job->error = nullptr;
            if (reportErrors) {
                lock.unlock();
                return QEL_WRAP(error);
            }
            dropped.add(error);
        }
        // Set under the same lock as the scan, so a thread finishing afterwards sees it and
        // signals. With two of three threads busy, the first to finish wakes this loop, which
        // counts one busy and sets the flag again.
        if (busyCount == 0)
            waiting = false;
        else
            waiting = true;
        lock.unlock();
        for (CError* error : dropped) CError::printAndDelete(error);
        if (busyCount == 0) return nullptr;

        pthread_mutex_lock(&mutex);
        while (!done) pthread_cond_wait(&condition, &mutex);
        done = false;
        pthread_mutex_unlock(&mutex);
    }
}

// Waits first, because jobs may be deleted only when no thread is running them. The threads
// themselves stay alive, asleep on the idle list.
void CWorkerThreadPool::release() {
    CError::printAndDelete(wait(false));
    IdleList& idle = idleList();
    for (CPersistentThread* thread : workers) {
        delete thread->job;
        // Both pointers are cleared before the thread is listed, since another pool may take it as
        // soon as the mutex is free. Workers A, B, C end up listed as C, B, A.
        thread->job = nullptr;
        thread->pool = nullptr;
        pthread_mutex_lock(&idle.mutex);
        thread->next = idle.head;
        idle.head = thread;
        pthread_mutex_unlock(&idle.mutex);
    }
    workers.clearCount();
}

} // namespace qel
