// qel::CVizExchange ("ui:viz-exchange"): the user-interface end of the visualisation stream.
//
// The exchange paces "request-viz-data" at the frame rate the user interface really achieves: its
// update timer ("timer-tag", order -1000, so it asks before the client connector polls) ticks at the
// configured "fps", and each tick smooths the measured tick period through two one-pole stages and
// moves a rate estimate towards it (never past it), which the request announces. The audio side's
// packets come back through the audio interface client ("interface-client"), whose visualisation
// processor the exchange is. Items stamped later than their packet wait in a queue until a packet of
// that time arrives; every item goes to the listeners registered for its visualisation name whose
// export slot, group and channel filters it passes. A listener that got data and then receives none
// for "inactive-timeout" seconds (counted in ticks while the audio side is active) gets one
// onVizReset. The export slot names are kept and "export-slot-names-changed" posted on each update.
//
// Settling: over silence the audio side keeps sending the same meter values, and asking for them at the
// full rate only costs time. A delivered meter item whose level and peak match the last ones of its
// stream (name, slot, group, channel, band) within 0.01 dB, or both below -120 dB, is at rest; any other
// item (a first one, a moved one, any other type) moves. After half a second's worth of ticks that
// brought data and nothing that moved, the exchange asks only on every `restStride()`-th tick (about
// 10 Hz) and announces the rate divided by it; the first item that moves brings back the full rate on
// the next tick. Ticks that brought no data change nothing (so an exchange nobody feeds never settles).
//
// Time: the raw monotonic clock, read through `clockNs`, which tests replace.
//
// An exchange whose client cannot be found fails init with the lookup's error; its ticks, addListener
// and releaseLinks then do nothing.
//
// Usage (a meter's init and release):
//     exchange->addListener(this, vizName, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
//     exchange->removeListener(this, vizName);
//
// Threads: everything on the user-interface thread (ticks, message handlers, registrations); no lock
// of its own.
// Library: qel_channel_client.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizData.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Other/CParamInterface.h"
#include "UI/CUpdateTimer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace qel {

inline constexpr const char* kTagVizExchange = "ui:viz-exchange";
inline constexpr const char* kAttrInactiveTimeout = "inactive-timeout";
inline constexpr const char* kAttrInterfaceClient = "interface-client";
inline constexpr const char* kEventOnTimer = "on-timer";
inline constexpr const char* kEventExportSlotNamesChanged = "export-slot-names-changed";
// Any group or channel; no export slot.
inline constexpr uint32_t kVizAny = 0xFFFFFFFFu;
// The exchange's timer fires before the other timers of its interval.
inline constexpr int32_t kVizTimerOrder = -1000;

// A receiver of visualisation items (a level meter).
class CVizListener {
public:
    virtual ~CVizListener() = default;
    // No data arrived for the inactive timeout, or the audio side cleared the data.
    virtual void onVizReset() = 0;
    // One item of the listener's visualisation; valid only during the call.
    virtual void onVizData(const CString& name, const CAudioVizData& item) = 0;
};

class CVizExchange : public CObject, public CAudioInterfaceVizProcessor {
public:
    struct TVizListenerEntry {
        uint32_t listenId = 0;
        uint32_t exportSlot = kVizAny;
        uint32_t group = kVizAny;
        uint32_t channel = kVizAny;
        uint32_t idleTicks = 0;
        bool resetSent = true;
    };
    using TClock = uint64_t (*)();

    CVizExchange();
    // Frees the queue, the listener maps and the slot names; sends nothing.
    ~CVizExchange() override;

    // Reads the rate, finds the client (required), attaches to it and asks for the slot names.
    [[nodiscard]] CError* init() override;
    // Detaches from the client and ends every listening, then drops the object's links.
    void releaseLinks() override;

    // "fps": the configured rate and inactive limit; makes the timer on first use.
    [[nodiscard]] virtual CError* attrFps(CAttrValue* value);
    // One timer tick: idle counting, rate estimate, "request-viz-data".
    [[nodiscard]] virtual CError* onOnTimer();
    QEL_ATTR_BINDING(CVizExchange, attrFps)
    QEL_EVENT_BINDING(CVizExchange, onOnTimer)

    void startViz() override { active = true; }
    void stopViz() override { active = false; }
    void clearVizData() override;
    [[nodiscard]] CError* processVizData(CInputStream& stream) override;
    [[nodiscard]] CError* onExportSlotNamesChanged(CInputStream& stream) override;

    // Registers listener under name (once per name) and asks the client to listen; filters kVizAny
    // for any group or channel, and for no export slot.
    void addListener(CVizListener* listener, const CString& name, uint32_t exportSlot, uint32_t group,
                     uint32_t channel);
    // Ends the listener's listening of name; nothing when it has none.
    void removeListener(CVizListener* listener, const CString& name);

    const std::map<uint32_t, CString>& getExportSlotNames() const { return exportSlotNames; }
    double getConfiguredRate() const { return configuredRate; }
    double getRateEstimate() const { return rateEstimate; }
    uint32_t getInactiveLimit() const { return inactiveLimit; }
    bool isActive() const { return active; }
    // True while the meters rest and the requests go out at the slow rate.
    bool isResting() const { return restTicks >= settleTicks(); }
    // The ticks per request while resting (1 at rates up to 10 Hz).
    uint32_t restStride() const;
    CObject* getTimer() const { return timer; }
    const TVizListenerEntry* findEntry(CVizListener* listener, const CString& name) const;

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CVizExchange(); }

    // The clock of every exchange (nanoseconds); the raw monotonic clock unless a test sets another.
    static TClock clockNs;

private:
    struct TQueued {
        CString name;
        CAudioVizData* item; // owned
    };
    void deliverVizData(const CString& name, const CAudioVizData& item);
    void flushQueue(double upTo);
    void clearQueue();
    void unlistenAll();
    // Notes whether item moved since the last item of its stream.
    void noteRest(const CString& name, const CAudioVizData& item);
    uint32_t settleTicks() const;

    bool active = false;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CAudioInterfaceClient* attachedClient = nullptr; // the client init found (null: none)
    double configuredRate = 1.0;
    double period1 = 1.0;
    double period2 = 1.0;
    double rateEstimate = 1.0;
    uint64_t lastTick = 0;
    CObject* timer = nullptr;
    std::map<uint32_t, CString> exportSlotNames;
    std::map<std::string, std::map<CVizListener*, TVizListenerEntry>> listeners;
    uint32_t inactiveLimit = 1;
    std::map<double, std::vector<TQueued>> queue;
    // The last level and peak of each meter stream, by name, slot, group, channel and band.
    using TStreamKey = std::tuple<std::string, uint32_t, uint32_t, uint32_t, uint32_t>;
    std::map<TStreamKey, std::pair<double, double>> lastMeterValues;
    bool restData = false;     // data arrived since the last tick, all of it at rest
    bool movedData = false;    // something moved since the last tick
    uint32_t restTicks = 0;    // ticks with data at rest since the last movement (held at the settle count)
    uint32_t sinceRequest = 0; // ticks since the last request while resting
};

extern const CCreatorEntry vizExchangeCreatorTable[];

} // namespace qel
