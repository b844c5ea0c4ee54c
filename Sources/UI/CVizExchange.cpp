/*
 * Passes visualisation data from an audio interface client to listeners and paces the requests for
 * it. init attaches the client, without which listeners are refused and ticks do nothing. Setting
 * the frame rate creates the timer, and each tick resets listeners that have gone without data,
 * updates the measured tick rate and asks the client for data. Packets come in through
 * processVizData, which delivers what is due and queues later items by time. Delivery also records
 * whether meter values still move, and the tick uses this to request less often while they rest.
 */
#include "UI/CVizExchange.h"

#include "Platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace qel {

CVizExchange::TClock CVizExchange::clockNs = &plat::monotonicRawNs;

namespace {
constexpr double kMaxAnnouncedRate = 144.0;
constexpr double kDefaultInactiveSeconds = 0.5;
// Settling: the time of data at rest before the requests slow down, the slow request period, and what
// counts as the same meter value (a ratio of 0.01 dB, and the floor under which values are all silence).
constexpr double kSettleSeconds = 0.5;
constexpr double kRestRequestSeconds = 0.1;
constexpr double kRestRatio = 1.00115;
constexpr double kRestFloor = 1e-6;

// Compares magnitudes, so the sign is ignored. For 0.5 the limit is 0.5 x 1.00115 = 0.500575:
// 0.5005 counts as the same value, 0.501 does not.
bool sameMeterValue(double a, double b) {
    a = std::fabs(a);
    b = std::fabs(b);
    if (a < kRestFloor && b < kRestFloor) return true;
    return std::max(a, b) <= std::min(a, b) * kRestRatio;
}
} // namespace

CVizExchange::CVizExchange() {
    lastTick = clockNs();
}

CVizExchange::~CVizExchange() {
    clearQueue();
}

CError* CVizExchange::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    double rate = getAttrReal(kAttrFps);
    // Written as a negated comparison so that a value that is not a number also ends up at 1. Both
    // periods start at the matching length, so the smoothing begins settled.
    if (!(rate >= 1.0)) rate = 1.0;
    configuredRate = rateEstimate = rate;
    period1 = period2 = 1.0 / rate;
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrInterfaceClient));
    interfaceClient.required = true;
    active = true;
    CAudioInterfaceClient* found = nullptr;
    QEL_TRY_IN(getFullName(), findObjectByAttr(found, CString(kAttrInterfaceClient), true));
    // Set only once the lookup has succeeded; addListener, removeListener and the timer all test
    // it.
    attachedClient = found;
    found->setVizProcessor(this);
    found->requestExportSlotNames();
    return nullptr;
}

void CVizExchange::releaseLinks() {
    if (attachedClient) {
        CAudioInterfaceClient* client = interfaceClient.resolve();
        // The client is resolved anew because it may be gone by now, and it is detached only if it
        // still points here, so a processor set since then stays in place.
        if (client && client->getVizProcessor() == this) client->setVizProcessor(nullptr);
        unlistenAll();
        attachedClient = nullptr;
    }
    CObject::releaseLinks();
}

CError* CVizExchange::attrFps(CAttrValue* value) {
    double rate = value ? value->getReal() : 0.0;
    if (!(rate >= 1.0)) rate = 1.0; // also not a number
    configuredRate = rate;
    double timeout = getAttrReal(kAttrInactiveTimeout);
    if (!(timeout >= 0.01)) timeout = kDefaultInactiveSeconds;
    // The timeout becomes a number of ticks: 0.5 s at 60 per second is 30. The cap keeps the
    // conversion within 32 bits.
    inactiveLimit = uint32_t(std::min(4.0e9, std::ceil(timeout * configuredRate)));
    // The timer is created once; later rate changes only pass the new value to it.
    if (timer) {
        QEL_TRY_IN(getFullName(), timer->setAttributeDouble(CString(kAttrFps), configuredRate, true));
        return nullptr;
    }
    CAttrMap initial;
    initial.findOrInsert(CString(kAttrFps))->value.setReal(configuredRate);
    initial.findOrInsert(CString(kAttrOrderAsc))->value.setInt(kVizTimerOrder);
    CObject* made = nullptr;
    CError* error =
        createChild(made, getAttrString(kAttrTimerTag), CString(kTimerChildName), false, &initial);
    if (error) {
        // A failed creation can still hand back an object, which is destroyed here so that timer
        // stays null and a later call can try again.
        if (made) made->destroy();
        return QEL_WRAP_IN(error, getFullName());
    }
    timer = made;
    lastTick = clockNs();
    listenObject(timer->getFullName(), CString(kEventTick), CString(kEventOnTimer));
    return nullptr;
}

CError* CVizExchange::onOnTimer() {
    if (!attachedClient) return nullptr;
    if (active) {
        // Listeners are told after the counting, so one that unregisters in its reset is no harm.
        std::vector<CVizListener*> idle;
        for (auto& [name, entries] : listeners)
            for (auto& [listener, entry] : entries) {
                // With a limit of 30 the counter rises for 30 ticks and the reset goes out on the
                // 31st. resetSent then holds back repeats until deliverVizData clears it.
                if (entry.idleTicks < inactiveLimit) {
                    ++entry.idleTicks;
                } else if (!entry.resetSent) {
                    entry.resetSent = true;
                    idle.push_back(listener);
                }
            }
        for (CVizListener* listener : idle) listener->onVizReset();
    }
    const uint64_t now = clockNs();
    const double dt = double(now - lastTick) * 1e-9;
    lastTick = now;
    // Two one-pole stages smooth the tick period; the coefficient is 0.35 at rate 0 and tends to 0.05
    // at high rates, so a fast user interface follows slowly and a slow one quickly.
    const double shape = std::tanh(rateEstimate / 60.0);
    // At an estimate of 60, tanh(1) squared is 0.58, so k is about 0.176.
    const double k = 0.35 - 0.3 * shape * shape;
    period1 += (dt - period1) * k;
    period2 += (period1 - period2) * k;
    // The tiny addend avoids a division by zero when the smoothed period is 0.
    const double target = std::clamp(1.0 / (period2 + 1e-15), 1.0, kMaxAnnouncedRate);
    // The step factor runs from 0.02 (near the target) to just under 1 (far), so the estimate
    // never passes the target.
    const double d = target - rateEstimate;
    // From 60 towards 68, d is 8 and the factor 0.98 x tanh(1) + 0.02 = 0.766; times k this moves
    // the estimate by about 1.08.
    rateEstimate += (std::tanh(std::fabs(d) * 0.125) * 0.98 + 0.02) * k * d;
    double announced = std::round(rateEstimate); // halves away from zero
    if (announced < 2.0) announced = 1.0;
    // Any moving data since the last tick restarts the settling. A tick without data changes
    // nothing, so restTicks counts ticks that brought only resting data.
    if (movedData)
        restTicks = 0;
    else if (restData && restTicks < settleTicks())
        ++restTicks;
    movedData = restData = false;
    if (isResting()) {
        // At 60 ticks per second the stride is 6: five ticks return here, the sixth sends a
        // request, and the announced rate falls from 60 to 10 to match.
        const uint32_t stride = restStride();
        if (++sinceRequest < stride) return nullptr;
        announced = std::max(1.0, std::round(announced / double(stride)));
    }
    sinceRequest = 0;
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) client->requestVizData(announced);
    return nullptr;
}

void CVizExchange::clearQueue() {
    for (auto& [time, items] : queue)
        for (TQueued& q : items) q.item->release();
    queue.clear();
}

// With a rate of 60 and an inactive limit of 30 this is min(6, 15) = 6; a limit of 6 lowers it to
// 3. The result is at least 1.
uint32_t CVizExchange::restStride() const {
    // At most half the inactive limit, so resting listeners still get data before they time out.
    const double stride =
        std::min(std::round(configuredRate * kRestRequestSeconds), double(inactiveLimit / 2));
    return stride >= 1.0 ? uint32_t(stride) : 1;
}

uint32_t CVizExchange::settleTicks() const {
    return uint32_t(std::max(1.0, std::ceil(configuredRate * kSettleSeconds)));
}

void CVizExchange::noteRest(const CString& name, const CAudioVizData& item) {
    if (item.type != CAudioVizData::typeMeter) {
        movedData = true;
        return;
    }
    const auto& meter = static_cast<const CAudioVizDataMeter&>(item);
    const TStreamKey key{name.toStdString(), item.slot, item.group, item.channel, item.stackIndex};
    auto [last, first] = lastMeterValues.try_emplace(key, meter.level, meter.peakLevel);
    // The stored pair changes only when movement is found. A slow drift is therefore measured
    // against the last stored value and counts as movement once the sum passes the ratio, however
    // small the single steps are. The first value of a stream counts as movement.
    if (first || !sameMeterValue(last->second.first, meter.level) ||
        !sameMeterValue(last->second.second, meter.peakLevel)) {
        last->second = {meter.level, meter.peakLevel};
        movedData = true;
        return;
    }
    restData = true;
}

// Every listener is reset, including those already reset for being idle. Setting resetSent first
// keeps the timer from sending a second reset before new data arrives.
void CVizExchange::clearVizData() {
    clearQueue();
    // The meters start anew: their next data moves.
    lastMeterValues.clear();
    restTicks = 0;
    std::vector<CVizListener*> all;
    for (auto& [name, entries] : listeners)
        for (auto& [listener, entry] : entries) {
            entry.resetSent = true;
            all.push_back(listener);
        }
    for (CVizListener* listener : all) listener->onVizReset();
}

void CVizExchange::flushQueue(double upTo) {
    while (!queue.empty() && queue.begin()->first <= upTo) {
        // The group is moved out and erased before delivery, so a listener that clears the queue
        // during its call does not disturb this loop or release these items.
        std::vector<TQueued> items = std::move(queue.begin()->second);
        queue.erase(queue.begin());
        for (TQueued& q : items) {
            deliverVizData(q.name, *q.item);
            q.item->release();
        }
    }
}

// A packet is a time, then blocks of count, name and items, ended by a count of 0. A read error
// returns at once; items delivered before it stay delivered.
CError* CVizExchange::processVizData(CInputStream& stream) {
    double packetTime = 0.0;
    QEL_TRY(stream.readDouble(&packetTime));
    // Queued items that are now due go out before the packet's own, so older data reaches
    // listeners first.
    flushQueue(packetTime);
    for (;;) {
        uint32_t count = 0;
        QEL_TRY(stream.readUInt32(&count));
        if (count == 0) break;
        CString name;
        QEL_TRY(stream.readString(name));
        for (uint32_t i = 0; i < count; ++i) {
            CAudioVizData* item = nullptr;
            QEL_TRY(CAudioVizData::createFromStream(stream, item));
            if (!item) continue; // a type without a class: skipped by its length
            // An item at 2.5 in a packet of time 2.0 waits for a packet of time 2.5 or later. Each
            // item is released once: here after delivery, or by whoever empties the queue.
            if (item->time <= packetTime) {
                deliverVizData(name, *item);
                item->release();
            } else {
                queue[item->time].push_back(TQueued{name, item});
            }
        }
    }
    return nullptr;
}

void CVizExchange::deliverVizData(const CString& name, const CAudioVizData& item) {
    auto named = listeners.find(name.toStdString());
    if (named == listeners.end()) return;
    noteRest(name, item);
    // A listener may unregister during its call: walk a copy and look each one up again.
    std::vector<CVizListener*> order;
    for (auto& [listener, entry] : named->second) order.push_back(listener);
    for (CVizListener* listener : order) {
        named = listeners.find(name.toStdString());
        if (named == listeners.end()) return;
        auto found = named->second.find(listener);
        if (found == named->second.end()) continue;
        TVizListenerEntry& entry = found->second;
        // The slot has to match exactly, with no wildcard. Items whose slot is non-negative as a
        // signed number skip the group test, and an item with channel kVizAny passes every channel
        // filter.
        if (entry.exportSlot != item.slot) continue;
        const bool slotItem = int32_t(item.slot) >= 0;
        if (entry.group != kVizAny && entry.group != item.group && !slotItem) continue;
        if (entry.channel != kVizAny && entry.channel != item.channel && item.channel != kVizAny) continue;
        // Updated before the call, because the listener may remove itself and with it this entry.
        entry.idleTicks = 0;
        entry.resetSent = false;
        listener->onVizData(name, item);
    }
}

CError* CVizExchange::onExportSlotNamesChanged(CInputStream& stream) {
    // Read aside: a cut message leaves the names as they were and posts nothing.
    uint32_t count = 0;
    QEL_TRY(stream.readUInt32(&count));
    std::map<uint32_t, CString> names;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = 0;
        CString text;
        QEL_TRY(stream.readUInt32(&slot));
        QEL_TRY(stream.readString(text));
        names[slot] = text;
    }
    // The whole set is replaced, so slots absent from the message lose their names; a slot listed
    // twice keeps the later one. The swap precedes the event so that its receivers read the new
    // names.
    exportSlotNames.swap(names);
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventExportSlotNamesChanged), false));
    return nullptr;
}

void CVizExchange::addListener(CVizListener* listener, const CString& name, uint32_t exportSlot,
                               uint32_t group, uint32_t channel) {
    if (!attachedClient || !listener) return;
    auto& entries = listeners[name.toStdString()];
    // One registration per listener and name: a second call is ignored, even with another slot,
    // group or channel. Remove the listener first to change its filter.
    if (entries.count(listener)) return;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!client) {
        // The lookup above may have just created an empty group, which is taken out again when
        // there is no client.
        if (entries.empty()) listeners.erase(name.toStdString());
        return;
    }
    TVizListenerEntry entry;
    entry.listenId = client->listenViz(exportSlot, name);
    entry.exportSlot = exportSlot;
    entry.group = group;
    entry.channel = channel;
    entries[listener] = entry;
}

void CVizExchange::removeListener(CVizListener* listener, const CString& name) {
    if (!attachedClient) return;
    auto named = listeners.find(name.toStdString());
    if (named == listeners.end()) return;
    auto found = named->second.find(listener);
    if (found == named->second.end()) return;
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->unlistenViz(found->second.listenId);
    named->second.erase(found);
    if (named->second.empty()) listeners.erase(named);
}

// Without a client the ids are simply dropped. The listeners get no reset call.
void CVizExchange::unlistenAll() {
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (client)
        for (auto& [name, entries] : listeners)
            for (auto& [listener, entry] : entries) client->unlistenViz(entry.listenId);
    listeners.clear();
}

// The pointer leads into the listener map and is valid only until that entry is removed.
const CVizExchange::TVizListenerEntry* CVizExchange::findEntry(CVizListener* listener,
                                                               const CString& name) const {
    auto named = listeners.find(name.toStdString());
    if (named == listeners.end()) return nullptr;
    auto found = named->second.find(listener);
    return found == named->second.end() ? nullptr : &found->second;
}

void CVizExchange::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrFps, attrFps_binding);
    info->bindEvent(kEventOnTimer, onOnTimer_binding);
}

const CCreatorEntry vizExchangeCreatorTable[] = {
    {kTagVizExchange, CVizExchange::create, CVizExchange::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
