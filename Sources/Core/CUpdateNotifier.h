// qel::CUpdateNotifier and qel::CUpdateListener: the framework's change-notification pair.
//
// A notifier keeps, per id, the set of listeners attached to it; notify() calls every listener of
// the message's id, synchronously on the notifying thread, in ascending order of listener address,
// while the notifier's mutex is held. A listener is attached to at most one notifier under one id.
// The message is a record chosen by the caller; the notifier reads only its second 64-bit word,
// the id.
//
// Either side may be destroyed first, on any thread. The process-wide liveness registry
// (qel::CUpdateNotifierRegistry) records the living notifiers in 64 stripes, so that a listener
// checks and calls a notifier under the same stripe lock and never calls into one that is gone.
//
// Lock order (outer to inner): listener mutex, stripe mutex, notifier mutex; no operation nests
// them otherwise (a dying notifier clears its listeners after releasing its own mutex). All
// mutexes are recursive, so code run from onUpdate may call into the same notifier; what onUpdate
// itself locks is nested inside the notifier's mutex.
//
// Contracts beyond the plain pairing:
// - A notification pass walks a copy of the id's set and skips listeners that left meanwhile, so
//   onUpdate may attach or detach listeners (itself included) of the same notifier. That nests a
//   listener mutex inside the notifier's: do it only for listeners that no other thread attaches
//   or detaches at the same time. Destroying the notifier from inside its own onUpdate is not
//   allowed.
// - A notifier that is being destroyed stays visible as dying in its stripe until it has cleared
//   every listener; a listener destroyed at the same moment waits for that, so the notifier never
//   touches a listener that has gone.
// - clearNotifier clears only the notifier that calls it: a listener that moved on to another
//   notifier keeps its new attachment.
// - The base destructor detaches last, after the derived parts are gone. A listener that can be
//   destroyed while another thread notifies must call detach() first in its own destructor
//   (COwnedUpdateListener does).
// Library: qel_core.
#pragma once

#include "Core/CPool.h"
#include "Core/CTreeMap.h"

#include <pthread.h>

#include <cstdint>

namespace qel {

class CUpdateListener;

// A pthread mutex of the recursive type.
class CRecursiveMutex {
public:
    CRecursiveMutex();
    ~CRecursiveMutex();
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }
    // Takes the mutex only when it is free (or already this thread's); never waits.
    bool tryLock() { return pthread_mutex_trylock(&mutex) == 0; }

private:
    pthread_mutex_t mutex;
};

class CUpdateNotifier : public CCheckedObject {
public:
    CUpdateNotifier();
    ~CUpdateNotifier() override;

    // Turns the key a listener attaches with into the id it is registered under. The base returns
    // the key unchanged. Runs while the listener's mutex and the stripe are held, so an override takes
    // no lock but one of its own under which it takes nothing else.
    virtual int64_t getData(uint64_t key);

    // Any thread: calls onUpdate(message) on every listener of the message's id (0 for a null
    // message).
    void notify(const void* message);

    void addListener(CUpdateListener* listener, int64_t id);
    void removeListener(CUpdateListener* listener, int64_t id);

    // For a writer that must not wait (the audio thread): takes the notifier's mutex only when it is
    // free (or already this thread's); a notify of this thread then finds it held and never waits.
    // True: held until releaseHold.
    bool tryHold() { return mutex.tryLock(); }
    void releaseHold() { mutex.unlock(); }

    // Listeners under id (tests and diagnostics).
    int32_t listenerCount(int64_t id);

private:
    using ListenerSet = CTreeSet<CUpdateListener*>;
    CRecursiveMutex mutex;
    CTreeMap<int64_t, ListenerSet> table; // an id has an entry only while its set is non-empty
};

class CUpdateListener : public CCheckedObject {
public:
    CUpdateListener() = default;
    ~CUpdateListener() override;
    CUpdateListener(const CUpdateListener&) = delete;
    CUpdateListener& operator=(const CUpdateListener&) = delete;

    // Any thread: attaches to newNotifier under the id getData(key) gives, detaching from the
    // current notifier first; a null notifier only detaches (the id stays). A notifier that is not
    // alive is stored but nothing is registered.
    void setNotifier(CUpdateNotifier* newNotifier, uint64_t key);
    // Detaches from the current notifier.
    void detach() { setNotifier(nullptr, 0); }
    // Called by a dying notifier: forgets it when it is still the current one.
    void clearNotifier(CUpdateNotifier* dying);

    // Called by the notifier for every notification under this listener's id.
    virtual void onUpdate(const void* message) = 0;

    CUpdateNotifier* getNotifier();
    uint64_t getId();

private:
    // Under the listener's mutex: removes the registration when the notifier is alive. Returns
    // false when the notifier is dying and has not cleared this listener yet.
    bool leaveNotifier();
    // Takes the listener's mutex and leaves the current notifier, waiting for a dying one.
    void lockAndLeaveNotifier();

    CRecursiveMutex mutex;
    CUpdateNotifier* notifier = nullptr;
    uint64_t id = 0;
};

// A listener that belongs to an object of type T. onUpdate goes to owner->onUpdate(message) when
// T has such an operation; derived listeners may forward differently.
template <class T> class COwnedUpdateListener : public CUpdateListener {
public:
    explicit COwnedUpdateListener(T* owner = nullptr) : owner(owner) {}
    // Detaches while the derived parts still exist.
    ~COwnedUpdateListener() override { detach(); }

    void onUpdate(const void* message) override {
        if constexpr (requires(T * o) { o->onUpdate(message); }) {
            if (owner) owner->onUpdate(message);
        }
    }

    T* owner;
};

// The liveness registry of the notifiers: 64 stripes, each a recursive mutex with the set of the
// living notifiers whose address falls in it and the set of those being destroyed.
class CUpdateNotifierRegistry {
public:
    static constexpr int kStripeCount = 64;

    struct Stripe {
        CRecursiveMutex mutex;
        CTreeSet<const CUpdateNotifier*> alive;
        CTreeSet<const CUpdateNotifier*> dying;
    };

    // The stripe of a notifier's address (a 64-bit multiply-xor hash, low 6 bits).
    static int stripeOf(const void* notifier);
    static Stripe& stripe(const void* notifier);
    static bool isAlive(const CUpdateNotifier* notifier);
};

} // namespace qel
