// qel::CLevelMeterListener ("ui:level-meter-listener"): a child of a meter view that carries one
// named meter stream of the visualisation exchange to its owner (the view, a
// CLevelMeterListenerOwner).
//
// It keeps a peak and a level per channel and band with the time each last received data (on
// plat::uiClock()), combines the bands of a channel and the channels of a band with the owner's modes,
// converts channel values to decibels (dB(x) = 8.685889638065037 ln(|x| + 1e-15), so dB(0) = -300)
// unless the owner wants raw data, and reports under its index. With a routing list, meter channel k
// takes the items whose channel text equals the list's item k. With "inactive-timeout" above 0.01 a
// child "update-timer" made from the template "interval-timer-tag" ticks: bands, then channels
// without data for the timeout go inactive; when all channels have, the listener resets. A frozen
// listener ignores items and resets. Items whose channel or band index is above 1023 are dropped.
// Without the exchange ("ui.viz-exchange") the listener registers nowhere and never times out;
// without the group selector ("group-selector") the selected group is 0.
//
// Threads: the user-interface thread only; no lock.
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CUIParam.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowOpener.h"

#include <vector>

namespace qel {

class CParamGroupSelector;
class CValueList;

inline constexpr const char* kTagLevelMeterListener = "ui:level-meter-listener";
inline constexpr const char* kAttrVizName = "viz-name";
inline constexpr const char* kAttrInitBandCount = "init-band-count";
inline constexpr const char* kAttrIsRawMode = "is-raw-mode";
inline constexpr const char* kAttrIsIgnoreAllChannelMeters = "is-ignore-all-channel-meters";
inline constexpr const char* kEventAudioChannelsListUpdate = "audio-channels-list-update";
inline constexpr const char* kEventGroupPerChannelListUpdate = "group-per-channel-list-update";
inline constexpr const char* kPathGroupPerChannelValues = ".group-per-channel-values";
inline constexpr const char* kPathVizExchange = "ui.viz-exchange";
inline constexpr const char* kPathOwner = "^";
inline constexpr const char* kMeterTimerChildName = "update-timer";
inline constexpr char kErrNoVizName[] =
    "@qelstr_CLevelMeterListener_init_NoVizName Visual object name is not defined.";

// The decibel value that stands for no value.
inline constexpr double kNoLevelDb = -300.0;
// The largest channel or band index an item may carry (the channel layer's limit).
inline constexpr uint32_t kMaxMeterIndex = 1023;

// 20 log10 |x| with a floor: dB(0) = -300.
double levelToDb(double x);

class CLevelMeterListener : public CObject, public CVizListener {
public:
    CLevelMeterListener();
    ~CLevelMeterListener() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    void detachFromParent() override;

    void onVizReset() override;
    void onVizData(const CString& name, const CAudioVizData& item) override;
    [[nodiscard]] virtual CError* onAudioChannelsListUpdate();
    [[nodiscard]] virtual CError* onGroupPerChannelListUpdate();
    [[nodiscard]] virtual CError* onUpdateTimer();
    QEL_EVENT_BINDING(CLevelMeterListener, onAudioChannelsListUpdate)
    QEL_EVENT_BINDING(CLevelMeterListener, onGroupPerChannelListUpdate)
    QEL_EVENT_BINDING(CLevelMeterListener, onUpdateTimer)

    // True when the count changed.
    bool setChannelCount(int32_t count);
    void setBandCount(int32_t count, bool fixed);
    void markBandDirty(int32_t band);
    bool combineChannel(int32_t channel, double& peak, double& level);
    bool combineBand(int32_t band, double& peak, double& level);
    bool combineValues(const CArray<double>& values, double& result, int32_t code) const;
    void updateBandValues(bool all, double time);
    // The stored channel value and whether the channel is active; -300.0 and false for a channel
    // outside 0 .. channel count - 1.
    bool getChannelLevel(int32_t channel, bool peak, double& value) const;
    // Over the active channels: mode 0 the average, positive the maximum, negative the minimum.
    double getCombinedLevel(bool peak, int32_t mode) const;
    void clearValues();
    void setFrozen(bool frozen);
    void attachToOwner(int32_t index, CValueList* routing, CValueList* labels);

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CLevelMeterListener(); }

    int32_t getChannelCount() const { return channelLevel.size(); }
    int32_t getBandCount() const { return bandLevel.size(); }
    bool isChannelActive(int32_t channel) const {
        return channel >= 0 && channel < channelActive.size() && channelActive[channel];
    }
    bool isBandActive(int32_t band) const {
        return band >= 0 && band < bandActive.size() && bandActive[band];
    }
    double getBandPeak(int32_t band) const { return bandPeak[band]; }
    double getBandLevel(int32_t band) const { return bandLevel[band]; }
    bool isBandCountFixed() const { return bandCountFixed; }
    bool isFrozen() const { return frozen; }
    int32_t getListenerIndex() const { return listenerIndex; }
    CObject* getTimer() const { return timer; }
    const CArray<int32_t>& getGroupPerChannel() const { return groupPerChannel; }

private:
    int32_t selectedGroup();
    void reportDataUpdated();

    CValueList* routingList = nullptr;
    CValueList* labelList = nullptr;
    CArray<bool> bandActive;
    CArray<double> bandTime;
    CArray<double> bandPeak;
    CArray<double> bandLevel;
    CArray<bool> channelActive;
    CArray<double> channelTime;
    std::vector<std::vector<double>> channelBandPeaks;
    std::vector<std::vector<double>> channelBandLevels;
    double baseLevel = 0.0;
    CArray<int32_t> groupPerChannel;
    CTarget<CValueList*> groupPerChannelList;
    double inactiveTimeout = 0.0;
    int32_t initBandCount = 0;
    CArray<bool> bandDirty;
    bool frozen = false;
    bool ignoreOtherGroups = false;
    bool bandCountFixed = false;
    bool rawMode = false;
    int32_t listenerIndex = -1;
    CLevelMeterListenerOwner* owner = nullptr;
    CTarget<CParamGroupSelector*> groupSelector;
    CArray<double> channelPeak;
    CObject* timer = nullptr;
    CArray<double> channelLevel;
    CTarget<CVizExchange*> exchange;
    CString vizName;
    bool registered = false;
};

} // namespace qel
