// What an instance tells its host and when (CHostNotices): each notice at the first moment allowed
// (at once outside the host's calls, else the run loop's timer, else the courier), merged, never
// dropped; the latency told once and only while the host holds another one; a courier that neither
// waits for the host nor makes a call of ours wait for it.
#include "Audio/VST/CHostNotices.h"
#include "RecordingRunLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr ParamID kProgramId = 999;

// Records every call with the thread it came on; restartComponent may be held until the test lets it go.
class NoticeHandler : public FObject, public IComponentHandler, public IUnitHandler {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (answerInterface<FUnknown, IComponentHandler>(this, iid, obj) ||
            answerInterface<IComponentHandler>(this, iid, obj) ||
            answerInterface<IUnitHandler>(this, iid, obj))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    tresult beginEdit(ParamID id) override { return note("begin " + std::to_string(id)); }
    tresult performEdit(ParamID id, ParamValue v) override {
        return note("perform " + std::to_string(id) + " " + std::to_string(v));
    }
    tresult endEdit(ParamID id) override { return note("end " + std::to_string(id)); }
    tresult restartComponent(int32 flags) override {
        note("restart " + std::to_string(flags));
        std::unique_lock<std::mutex> lock(mutex);
        if (holdRestarts) {
            restartHeld = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [this] { return !holdRestarts; });
        }
        return kResultOk;
    }
    tresult notifyUnitSelection(UnitID) override { return kResultOk; }
    tresult notifyProgramListChange(ProgramListID list, int32 program) override {
        return note("list " + std::to_string(list) + " " + std::to_string(program));
    }

    tresult note(const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex);
        log.push_back(what);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        return kResultOk;
    }
    std::vector<std::string> calls() {
        const std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    // Waits, up to 30 s (a loaded sanitizer run), until `count` calls have come.
    bool awaitCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return log.size() >= count; });
    }
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex);
        log.clear();
        threads.clear();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    std::vector<std::thread::id> threads;
    bool holdRestarts = false, restartHeld = false;
};

// Counts the ticks of an owner: work of the main thread before each send.
class Owner : public CHostNoticeOwner {
public:
    void onHostLoopTick() override { ++ticks; }
    int ticks = 0;
};

const std::string kEdit3[] = {"begin 3", "perform 3 0.500000", "end 3"};

// A thread's scheduling state ('R' running, 'S' asleep in a wait, ...; 0: unknown), read from its open
// /proc stat file.
char threadState(int statFile) {
    char line[512];
    const ssize_t n = pread(statFile, line, sizeof line - 1, 0);
    if (n <= 0) return 0;
    line[n] = 0;
    // "tid (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const char* end = std::strrchr(line, ')');
    return end && end + 2 < line + n ? end[2] : 0;
}

struct TNotices {
    explicit TNotices(bool withRunLoop, uint32_t parameters = 12) {
        notices = IPtr<CHostNotices>(new CHostNotices(&owner, parameters, kProgramId));
        notices->setHandler(handler.get());
        if (withRunLoop) notices->useRunLoop(loop.get());
        notices->setActive(true);
    }
    ~TNotices() { notices->close(); }
    // The moment after a host's call: the loop's tick, or the courier's send (once `calls` have come).
    void afterwards(bool withRunLoop, size_t calls) {
        if (withRunLoop)
            loop->fireTimers();
        else
            EXPECT_TRUE(handler->awaitCalls(calls)) << "the courier did not send";
    }
    Owner owner;
    IPtr<NoticeHandler> handler{new NoticeHandler};
    IPtr<vst3test::CountedRunLoop> loop{new vst3test::CountedRunLoop};
    IPtr<CHostNotices> notices;
};

// Each notice, asked for inside a call of the host (or on another thread), reaches the host only after
// that call: from the run loop's tick, on the loop's thread, or from the courier without one; merged
// where a host wants one call. The courier, no thread of the host's, tells only restartComponent: an edit
// becomes a request to read every value again, and the program list's change is not told. Values that the
// host's own change moved are one request to read them, unless the host has written each since.
TEST(HostNotices, EachNoticeGoesOutAfterTheHostsCallMerged) {
    const std::string readValues = "restart " + std::to_string(kParamValuesChanged);
    struct TRow {
        const char* name;
        std::function<void(CHostNotices&)> ask;
        std::vector<std::string> told, toldByCourier;
    };
    const TRow rows[] = {
        {"an edit, bracketed",
         [](CHostNotices& n) { n.queueEdit(3, 0.5); },
         {kEdit3[0], kEdit3[1], kEdit3[2]},
         {readValues}},
        {"two edits of one parameter: the last value",
         [](CHostNotices& n) {
             n.queueEdit(3, 0.25);
             n.queueEdit(3, 0.5);
         },
         {kEdit3[0], kEdit3[1], kEdit3[2]},
         {readValues}},
        {"an edit of a parameter far down the list",
         [](CHostNotices& n) { n.queueEdit(80, 0.5); },
         {"begin 80", "perform 80 0.500000", "end 80"},
         {readValues}},
        {"the host's own value replaces a waiting edit",
         [](CHostNotices& n) {
             n.queueEdit(3, 0.5);
             n.dropEdit(3);
             n.queueRestart(kParamValuesChanged);
         },
         {readValues},
         {readValues}},
        {"values the host's own change moved: one request to read them",
         [](CHostNotices& n) {
             n.markValueMoved(3);
             n.markValueMoved(kProgramId);
             n.sendNowOrLater();
         },
         {readValues},
         {readValues}},
        {"moved values, one rewritten by the host since: one request",
         [](CHostNotices& n) {
             n.markValueMoved(3);
             n.markValueMoved(5);
             n.dropValueMoved(3);
             n.sendNowOrLater();
         },
         {readValues},
         {readValues}},
        {"a moved value the host rewrote since: nothing",
         [](CHostNotices& n) {
             n.markValueMoved(3);
             n.dropValueMoved(3);
             n.sendNowOrLater();
         },
         {},
         {}},
        {"restarts: one call with every flag",
         [](CHostNotices& n) {
             n.queueRestart(kParamValuesChanged);
             n.queueRestart(kIoChanged);
         },
         {"restart " + std::to_string(kParamValuesChanged | kIoChanged)},
         {"restart " + std::to_string(kParamValuesChanged | kIoChanged)}},
        {"the program's edit and its list",
         [](CHostNotices& n) {
             n.queueProgramEdit(0.25);
             n.queueProgramListChange();
         },
         {"begin 999", "perform 999 0.250000", "end 999", "list 999 -1"},
         {readValues}},
        {"edits, the program's and the latency: one restart",
         [](CHostNotices& n) {
             n.latencyRead(10);
             n.queueEdit(3, 0.5);
             n.queueProgramEdit(0.25);
             n.latencyMoved(20);
         },
         {kEdit3[0], kEdit3[1], kEdit3[2], "begin 999", "perform 999 0.250000", "end 999",
          "restart " + std::to_string(kLatencyChanged)},
         {"restart " + std::to_string(kParamValuesChanged | kLatencyChanged)}},
    };
    for (const bool withRunLoop : {true, false}) {
        for (const TRow& row : rows) {
            for (const bool otherThread : {false, true}) {
                SCOPED_TRACE(testing::Message() << row.name << (withRunLoop ? "" : ", no run loop")
                                                << (otherThread ? ", from another thread" : ""));
                TNotices t(withRunLoop, 100);
                {
                    const CHostNotices::CHostCall call(t.notices.get());
                    if (otherThread)
                        std::thread([&] { row.ask(*t.notices.get()); }).join();
                    else
                        row.ask(*t.notices.get());
                    EXPECT_EQ(t.handler->calls(), std::vector<std::string>{}) << "inside the host's call";
                }
                const std::vector<std::string>& told = withRunLoop ? row.told : row.toldByCourier;
                t.afterwards(withRunLoop, told.size());
                EXPECT_EQ(t.handler->calls(), told);
                for (std::thread::id thread : t.handler->threads)
                    EXPECT_EQ(thread == std::this_thread::get_id(), withRunLoop) << "the loop's thread";
                t.handler->clear();
                t.afterwards(true, 0);
                EXPECT_EQ(t.handler->calls(), std::vector<std::string>{}) << "told once";
            }
        }
    }
}

// Outside the host's calls on the main thread (an editor's gesture, an undo) an edit goes at once, inside
// the editor's open gesture without a bracket of its own; with no handler it waits for one.
TEST(HostNotices, AnEditOutsideTheHostsCallsGoesAtOnce) {
    TNotices t(true);
    t.notices->queueEdit(3, 0.5);
    EXPECT_EQ(t.handler->calls(), (std::vector<std::string>{kEdit3[0], kEdit3[1], kEdit3[2]}));
    t.handler->clear();
    t.notices->beginGesture(3);
    t.notices->queueEdit(3, 0.5);
    t.notices->endGesture(3);
    EXPECT_EQ(t.handler->calls(), (std::vector<std::string>{kEdit3[0], kEdit3[1], kEdit3[2]}));

    t.handler->clear();
    t.notices->setHandler(nullptr);
    t.notices->queueEdit(3, 0.5);
    t.notices->setHandler(t.handler.get());
    EXPECT_EQ(t.handler->calls(), std::vector<std::string>{});
    t.loop->fireTimers();
    EXPECT_EQ(t.handler->calls(), (std::vector<std::string>{kEdit3[0], kEdit3[1], kEdit3[2]}));
    EXPECT_EQ(t.owner.ticks, 1);
}

// The latency: nothing before the host's first read; then one kLatencyChanged for a latency the host does
// not hold, not again until it moves once more, and nothing when the host has read it meanwhile or it is
// back at the one the host read. The audio thread only notes it.
TEST(HostNotices, TheLatencyIsToldOnceAndOnlyWhileTheHostHoldsAnother) {
    TNotices t(true);
    struct TStep {
        const char* what;
        std::function<void()> step;
        int told; // kLatencyChanged calls so far
    };
    const auto moved = [&](uint32_t latency) {
        return [&, latency] { std::thread([&] { t.notices->latencyMoved(latency); }).join(); };
    };
    const auto read = [&](uint32_t latency) { return [&, latency] { t.notices->latencyRead(latency); }; };
    const TStep steps[] = {
        {"moved before the host's first read", moved(96), 0},
        {"read", read(96), 0},
        {"moved", moved(120), 1},
        {"no move", [] {}, 1},
        {"back at the value read", moved(96), 1},
        {"moved again", moved(120), 2},
        {"read", read(120), 2},
        {"moved and read before the tick",
         [&] {
             moved(200)();
             read(200)();
         },
         2},
        {"moved", moved(64), 3},
    };
    int told = 0;
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        EXPECT_EQ(t.handler->calls().size(), size_t(told)) << "before the tick";
        t.loop->fireTimers();
        told = int(t.handler->calls().size());
        EXPECT_EQ(told, s.told);
    }
    for (const std::string& call : t.handler->calls())
        EXPECT_EQ(call, "restart " + std::to_string(kLatencyChanged));
}

// A host without a run loop hears nothing from the courier while the instance is not active (before the
// host activates it, it may still be setting it up, and it reads the latency when it activates it); what
// waits is told once it is active.
TEST(HostNotices, TheCourierTellsOnlyAnActiveInstancesHost) {
    TNotices t(false);
    t.notices->setActive(false);
    t.notices->latencyRead(10);
    const auto askEverything = [&] {
        const CHostNotices::CHostCall call(t.notices.get());
        t.notices->queueEdit(3, 0.5);
        t.notices->queueProgramListChange();
        std::thread([&] { t.notices->latencyMoved(20); }).join(); // the audio thread
    };
    const std::string told = "restart " + std::to_string(kParamValuesChanged | kLatencyChanged);
    for (const char* round : {"before the first activation", "deactivated"}) {
        SCOPED_TRACE(round);
        askEverything();
        // Ten times the courier's quiet time and more: a courier that sends would have sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * CHostNotices::kCourierQuietMs));
        EXPECT_EQ(t.handler->calls(), std::vector<std::string>{});
        t.notices->setActive(true);
        ASSERT_TRUE(t.handler->awaitCalls(1));
        EXPECT_EQ(t.handler->calls(), std::vector<std::string>{told});
        t.handler->clear();
        t.notices->latencyRead(10);
        t.notices->setActive(false);
    }
}

// A host without a run loop: the courier never sends while a call of the host runs, however long (a host
// may answer a notice by calling the instance, which beside its own call would run it twice at once), and
// sends as soon as it has ended; a host that calls all the time, with short gaps, still hears within the
// longest wait; closing the notices never waits for a courier that is inside a call of the host.
TEST(HostNotices, TheCourierNeitherSendsInsideTheHostsCallsNorMakesThemWait) {
    TNotices t(false);
    t.notices->startCourier(); // as activation starts it
    std::mutex gate;
    std::condition_variable gateOpen;
    bool open = false;
    std::thread longCall([&] {
        const CHostNotices::CHostCall call(t.notices.get());
        std::unique_lock<std::mutex> lock(gate);
        gateOpen.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    });
    t.notices->latencyRead(10);
    std::thread([&] { t.notices->latencyMoved(20); }).join(); // the audio thread
    // Three times the longest wait: a courier that sends inside the call would have sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * CHostNotices::kCourierMaxWaitMs));
    EXPECT_EQ(t.handler->calls(), std::vector<std::string>{}) << "told inside the host's call";
    {
        const std::lock_guard<std::mutex> lock(gate);
        open = true;
    }
    gateOpen.notify_all();
    longCall.join();
    ASSERT_TRUE(t.handler->awaitCalls(1)) << "the courier did not send";
    ASSERT_EQ(t.handler->calls(), std::vector<std::string>{"restart " + std::to_string(kLatencyChanged)});
    EXPECT_NE(t.handler->threads[0], std::this_thread::get_id());

    // Calls of 5 ms one after the other, 1 ms apart, for up to 30 s: told all the same, in a gap.
    t.handler->clear();
    std::atomic<bool> stop{false};
    std::thread busyHost([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && std::chrono::steady_clock::now() < until) {
            {
                const CHostNotices::CHostCall call(t.notices.get());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread([&] { t.notices->latencyMoved(30); }).join();
    EXPECT_TRUE(t.handler->awaitCalls(1)) << "a busy host did not hear";
    stop = true;
    busyHost.join();

    // The courier inside the host's restartComponent, which holds it: close returns all the same.
    const int statFile =
        ::open(("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/stat").c_str(), O_RDONLY);
    ASSERT_GE(statFile, 0);
    t.handler->clear();
    {
        const std::lock_guard<std::mutex> lock(t.handler->mutex);
        t.handler->holdRestarts = true;
    }
    {
        const CHostNotices::CHostCall call(t.notices.get());
        t.notices->queueRestart(kParamValuesChanged);
    }
    bool held = false;
    {
        std::unique_lock<std::mutex> lock(t.handler->mutex);
        held = t.handler->changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return t.handler->restartHeld; });
    }
    // A watcher reads this thread's state while close runs: close never sleeps (waits on a lock, a
    // condition, a semaphore, a join or a clock) while the courier is held.
    std::atomic<bool> closing{false}, closed{false}, sleptInClose{false};
    std::thread watcher([&] {
        while (!closed.load()) {
            const bool before = closing.load();
            const char state = threadState(statFile);
            if (before && closing.load() && state == 'S') sleptInClose = true;
        }
    });
    if (held) {
        closing = true;
        t.notices->close();
        closing = false;
    }
    closed = true;
    watcher.join();
    ::close(statFile);
    {
        const std::lock_guard<std::mutex> lock(t.handler->mutex);
        EXPECT_TRUE(t.handler->holdRestarts) << "close waited for the courier";
        t.handler->holdRestarts = false;
    }
    t.handler->changed.notify_all();
    EXPECT_TRUE(held) << "the courier did not send";
    EXPECT_FALSE(sleptInClose) << "close waited while the courier was held inside the host";
    CHostNotices::awaitCouriersAtExit();
}

} // namespace
} // namespace qel
