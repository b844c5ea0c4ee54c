#include "Core/CUpdateNotifier.h"

#include "Core/CArray.h"
#include "Core/CStartup.h"

#include <sched.h>

#include <cstring>
#include <new>

namespace qel {

CRecursiveMutex::CRecursiveMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CRecursiveMutex::~CRecursiveMutex() {
    pthread_mutex_destroy(&mutex);
}

// --- Liveness registry ----------------------------------------------------------------------------

namespace {

using Stripe = CUpdateNotifierRegistry::Stripe;

// The stripes: made at load, freed at unload after every object that holds a notifier is gone.
Stripe* gStripes = nullptr;

Stripe* stripes() {
    return gStripes;
}

void createStripes() {
    gStripes = new Stripe[CUpdateNotifierRegistry::kStripeCount];
}
void freeStripes() {
    delete[] gStripes;
    gStripes = nullptr;
}

struct StripeLock {
    explicit StripeLock(Stripe& s) : stripe(s) { stripe.mutex.lock(); }
    ~StripeLock() { stripe.mutex.unlock(); }
    Stripe& stripe;
};

} // namespace

QEL_LOAD_ACTION(livenessAction, kStepLiveness, createStripes, freeStripes);

int CUpdateNotifierRegistry::stripeOf(const void* notifier) {
    using U128 = unsigned __int128;
    const uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(notifier)) ^ 0x1d2ee0ae40a48dcULL;
    const U128 p = U128(x) * 0x4ef2e8526fea8bc8ULL;
    const uint64_t c = uint64_t(p >> 64) + 0x4ef2e8526fea8bc9ULL;
    const uint64_t t = uint64_t(p) ^ c;
    const U128 q = U128(t) * c;
    return int((uint64_t(q) ^ (c + uint64_t(q >> 64))) & 63);
}

CUpdateNotifierRegistry::Stripe& CUpdateNotifierRegistry::stripe(const void* notifier) {
    return stripes()[stripeOf(notifier)];
}

bool CUpdateNotifierRegistry::isAlive(const CUpdateNotifier* notifier) {
    Stripe& s = stripe(notifier);
    StripeLock lock(s);
    return s.alive.contains(notifier);
}

// --- Notifier -------------------------------------------------------------------------------------

CUpdateNotifier::CUpdateNotifier() {
    Stripe& s = CUpdateNotifierRegistry::stripe(this);
    StripeLock lock(s);
    s.alive.findOrInsert(this);
}

CUpdateNotifier::~CUpdateNotifier() {
    Stripe& s = CUpdateNotifierRegistry::stripe(this);
    {
        // From now on no listener calls into this notifier; listeners that are destroyed meanwhile
        // wait until the pass below has cleared them.
        StripeLock lock(s);
        s.alive.remove(this);
        s.dying.findOrInsert(this);
    }
    // The listeners are cleared without this notifier's mutex, so that no lock is ever taken
    // against the listener-stripe-notifier order. They cannot go away meanwhile: while this
    // notifier is dying, a listener that leaves it waits until it has been cleared.
    CArray<CUpdateListener*> listeners;
    mutex.lock();
    for (auto& entry : table)
        for (auto& listener : entry.value) listeners.add(listener.key);
    table.clear();
    mutex.unlock();
    for (CUpdateListener* listener : listeners) listener->clearNotifier(this);
    StripeLock lock(s);
    s.dying.remove(this);
}

int64_t CUpdateNotifier::getData(uint64_t key) {
    return int64_t(key);
}

void CUpdateNotifier::notify(const void* message) {
    int64_t id = 0;
    if (message) std::memcpy(&id, static_cast<const char*>(message) + 8, sizeof id);
    // Tried first: a writer that holds the mutex already (tryHold) takes it again without waiting.
    if (!mutex.tryLock()) mutex.lock();
    if (auto* entry = table.find(id)) {
        // A copy, so that onUpdate may attach or detach listeners of this id; those that left are
        // skipped. Up to eight listeners the copy lives inside the array object.
        CArray<CUpdateListener*> listeners;
        listeners.reserve(entry->value.size());
        for (auto& listener : entry->value) listeners.add(listener.key);
        for (CUpdateListener* listener : listeners) {
            auto* current = table.find(id);
            if (current && current->value.contains(listener)) listener->onUpdate(message);
        }
    }
    mutex.unlock();
}

void CUpdateNotifier::addListener(CUpdateListener* listener, int64_t id) {
    mutex.lock();
    table.findOrInsert(id)->value.findOrInsert(listener);
    mutex.unlock();
}

void CUpdateNotifier::removeListener(CUpdateListener* listener, int64_t id) {
    mutex.lock();
    if (auto* entry = table.find(id)) {
        entry->value.remove(listener);
        if (entry->value.isEmpty()) table.erase(entry);
    }
    mutex.unlock();
}

int32_t CUpdateNotifier::listenerCount(int64_t id) {
    mutex.lock();
    auto* entry = table.find(id);
    const int32_t n = entry ? entry->value.size() : 0;
    mutex.unlock();
    return n;
}

// --- Listener -------------------------------------------------------------------------------------

bool CUpdateListener::leaveNotifier() {
    if (!notifier) return true;
    Stripe& s = CUpdateNotifierRegistry::stripe(notifier);
    StripeLock lock(s);
    if (s.alive.contains(notifier)) {
        notifier->removeListener(this, int64_t(id));
        return true;
    }
    return !s.dying.contains(notifier);
}

void CUpdateListener::lockAndLeaveNotifier() {
    mutex.lock();
    // A dying notifier still lists this listener: wait until it has cleared it (the mutex must be
    // free for that), so that it never touches this listener after it has moved on or gone.
    while (!leaveNotifier()) {
        mutex.unlock();
        sched_yield();
        mutex.lock();
    }
}

void CUpdateListener::setNotifier(CUpdateNotifier* newNotifier, uint64_t key) {
    lockAndLeaveNotifier();
    notifier = newNotifier;
    if (newNotifier) {
        Stripe& s = CUpdateNotifierRegistry::stripe(newNotifier);
        StripeLock lock(s);
        if (s.alive.contains(newNotifier)) {
            id = uint64_t(newNotifier->getData(key));
            newNotifier->addListener(this, int64_t(id));
        }
    }
    mutex.unlock();
}

void CUpdateListener::clearNotifier(CUpdateNotifier* dying) {
    mutex.lock();
    if (notifier == dying) notifier = nullptr;
    mutex.unlock();
}

CUpdateNotifier* CUpdateListener::getNotifier() {
    mutex.lock();
    CUpdateNotifier* n = notifier;
    mutex.unlock();
    return n;
}

uint64_t CUpdateListener::getId() {
    mutex.lock();
    const uint64_t n = id;
    mutex.unlock();
    return n;
}

CUpdateListener::~CUpdateListener() {
    lockAndLeaveNotifier();
    notifier = nullptr;
    mutex.unlock();
}

} // namespace qel
