#include "Core/CThread.h"

#include "Core/CConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qel::CError;
using qel::CString;

// Counts its wake-ups until stopped.
class SleeperThread : public qel::CThread {
public:
    using CThread::CThread;
    ~SleeperThread() override { stopThread(); }
    qel::CError* run() override {
        started = true;
        while (waitForWakeUp()) ++wakeUps;
        sawStop = true;
        return nullptr;
    }
    std::atomic<bool> started{false}, sawStop{false};
    std::atomic<int> wakeUps{0};
    pthread_t threadHandle() const { return handle; }
};

void waitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 30000 && !flag.load(); ++i) std::this_thread::sleep_for(1ms);
}

TEST(CThread, RunWakeStopAndRunAgain) {
    SleeperThread thread(CString("meter-thread"));
    thread.stopThread(); // not running: nothing happens
    EXPECT_FALSE(thread.isRunning());

    // A wake-up before the thread waits is kept.
    thread.wakeUp();
    ASSERT_EQ(thread.runThread(false), nullptr);
    waitFor(thread.started);
    for (int i = 0; i < 30000 && thread.wakeUps.load() < 1; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(thread.wakeUps.load(), 1);
    EXPECT_EQ(qel::CThread::getThreadName(thread.threadHandle()), CString("meter-thread"));

    // A second start fails and changes nothing.
    CError* error = thread.runThread(false);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line(0), CString("Thread is already running."));
    delete error;
    EXPECT_TRUE(thread.isRunning());

    // Stopping wakes the sleeping thread, whose wait returns false.
    const pthread_t old = thread.threadHandle();
    thread.stopThread();
    EXPECT_TRUE(thread.sawStop.load());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(qel::CThread::getThreadName(old).isEmpty());

    // A stopped thread can run again; high priority falls back to normal without the privilege.
    thread.sawStop = false;
    ASSERT_EQ(thread.runThread(true), nullptr);
    thread.stopThread();
    EXPECT_TRUE(thread.sawStop.load());
}

TEST(CThread, UnnamedThreadsAreNotRegistered) {
    SleeperThread thread;
    ASSERT_EQ(thread.runThread(false), nullptr);
    EXPECT_TRUE(qel::CThread::getThreadName(thread.threadHandle()).isEmpty());
    thread.stopThread();
}

// A body's error goes to the console log.
constexpr char kErrBody[] = "@qelstr_Test_run_Failed Body failed %1.";

TEST(CThread, BodyErrorIsLogged) {
    struct FailingThread : qel::CThread {
        ~FailingThread() override { stopThread(); }
        CError* run() override { return QEL_RAISE(kErrBody, 7); }
    };
    qel::CConsoleCapture capture;
    {
        FailingThread thread;
        ASSERT_EQ(thread.runThread(false), nullptr);
        thread.stopThread();
    }
    EXPECT_THAT(capture.lines(), testing::Contains("Body failed 7."));
}

// Jobs share one work source with the calling thread, as the framework's callers run a batch.
struct WorkSource {
    std::atomic<int> next{0};
    std::atomic<int64_t> sum{0};
    static constexpr int kItems = 20000;
    // Takes items until none are left; returns how many this caller did.
    int work() {
        int done = 0;
        for (int i; (i = next.fetch_add(1)) < kItems; ++done) sum += i;
        return done;
    }
};

class SumJob : public qel::CWorkerThread {
public:
    explicit SumJob(WorkSource* s, std::atomic<int>* threadsUsed) : source(s), used(threadsUsed) {}
    CError* run() override {
        if (source->work() > 0) ++*used;
        return nullptr;
    }
    WorkSource* source;
    std::atomic<int>* used;
};

TEST(CWorkerThreadPool, JobsOnFourThreadsAndReuseAcrossBatches) {
    for (int batch = 0; batch < 3; ++batch) {
        const int64_t createdBefore = qel::CPersistentThread::createdCount();
        const int32_t idleBefore = qel::CWorkerThreadPool::idleCount();
        WorkSource source;
        std::atomic<int> used{0};
        {
            qel::CWorkerThreadPool pool;
            for (int i = 0; i < 3; ++i) ASSERT_EQ(pool.addJob(new SumJob(&source, &used)), nullptr);
            ASSERT_EQ(pool.workerCount(), 3);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.worker(i)->getName(), CString("worker-thread"));
            pool.startJobs();
            source.work(); // the caller works too
            EXPECT_EQ(pool.wait(true), nullptr);
        }
        EXPECT_EQ(source.sum.load(), int64_t(WorkSource::kItems) * (WorkSource::kItems - 1) / 2);
        // Later batches take their threads from the idle list.
        const int64_t created = qel::CPersistentThread::createdCount() - createdBefore;
        EXPECT_EQ(created, std::max(0, 3 - idleBefore)) << batch;
        EXPECT_GE(qel::CWorkerThreadPool::idleCount(), 3);
    }
}

constexpr char kErrJob[] = "@qelstr_Test_run_JobFailed Job %1 failed.";

class GatedJob : public qel::CWorkerThread {
public:
    GatedJob(int n, bool fail, std::atomic<bool>* g) : number(n), fails(fail), gate(g) {}
    CError* run() override {
        while (gate && !gate->load()) std::this_thread::sleep_for(1ms);
        return fails ? QEL_RAISE(kErrJob, number) : nullptr;
    }
    int number;
    bool fails;
    std::atomic<bool>* gate;
};

// wait(true) hands back the first error at once, even while another job still runs; the pool's
// destructor then waits for the rest.
TEST(CWorkerThreadPool, FirstErrorComesBackWhileOthersRun) {
    std::atomic<bool> gate{false};
    auto pool = std::make_unique<qel::CWorkerThreadPool>();
    ASSERT_EQ(pool->addJob(new GatedJob(1, true, nullptr)), nullptr);
    ASSERT_EQ(pool->addJob(new GatedJob(2, false, &gate)), nullptr);
    pool->startJobs();
    CError* error = pool->wait(true);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line(0), CString("Job 1 failed."));
    EXPECT_EQ(error->lineCount(), 3); // message, the job's location, the pool's location
    delete error;
    EXPECT_FALSE(gate.load());
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate = true;
    });
    pool.reset();
    opener.join();
}

// release() prints a failed job's error once.
TEST(CWorkerThreadPool, ReleasePrintsAJobErrorOnce) {
    qel::CConsoleCapture capture;
    {
        qel::CWorkerThreadPool pool;
        ASSERT_EQ(pool.addJob(new GatedJob(3, true, nullptr)), nullptr);
        ASSERT_EQ(pool.addJob(new GatedJob(4, false, nullptr)), nullptr);
        pool.startJobs();
        pool.release();
        EXPECT_EQ(pool.workerCount(), 0);
        pool.release(); // nothing left
    }
    const auto lines = capture.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Job 3 failed."), 1);
}

} // namespace
