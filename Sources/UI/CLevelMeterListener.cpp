/*
 * Collects meter items from the visualization exchange into values per channel and per band, and
 * tells its owner what changed. init() finds the owner and registers for one named stream, and
 * attachToOwner() supplies the index and the channel lists. onVizData() then filters an item,
 * stores it by channel and band, and combines the active entries in the owner's modes. The
 * activity flags and their times tie the parts together: items set them, the timer lets them
 * lapse, and the combining methods skip whatever is inactive.
 */
#include "UI/CLevelMeterListener.h"

#include "Platform/Clock.h"
#include "UI/CIntervalTimer.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/ValueTexts.h"

#include <cmath>

namespace qel {

namespace {
// 20 / ln(10): decibels from the natural logarithm.
constexpr double kDbPerNeper = 8.685889638065037;
// Added before the logarithm so that silence stays finite: an input of 0.0 gives about -300 dB
// instead of minus infinity.
constexpr double kDbFloor = 1e-15;
// Timeouts at or below this keep no timer.
constexpr double kMinTimeoutSeconds = 0.01;

double uiSeconds() {
    return double(plat::uiClock().nowNs()) * 1e-9;
}

// Writes the fill only into entries past the old size, and relies on setCountZeroed() keeping the
// earlier ones. Shrinking writes nothing.
template <class T> void resizeFilled(CArray<T>& array, int32_t n, const T& fill) {
    const int32_t old = array.size();
    array.setCountZeroed(n);
    for (int32_t i = old; i < n; ++i) array[i] = fill;
}
} // namespace

// The sign is dropped first, so 0.5 and -0.5 both give about -6.02 dB, and 1.0 gives practically 0
// dB.
double levelToDb(double x) {
    return kDbPerNeper * std::log(std::fabs(x) + kDbFloor);
}

CLevelMeterListener::CLevelMeterListener() = default;
CLevelMeterListener::~CLevelMeterListener() = default;

void CLevelMeterListener::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventAudioChannelsListUpdate, &onAudioChannelsListUpdate_binding);
    info->bindEvent(kEventGroupPerChannelListUpdate, &onGroupPerChannelListUpdate_binding);
    info->bindEvent(kEventUpdateTimer, &onUpdateTimer_binding);
}

CError* CLevelMeterListener::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    QEL_TRY_IN(getFullName(), findObjectChecked(owner, CString(kPathOwner)));
    groupSelector.init(this, CString(), CString(), nullptr, CString(kAttrGroupSelector));
    groupSelector.required = true;
    baseLevel = 0.0;
    frozen = false;
    ignoreOtherGroups = getAttrBool(kAttrIsIgnoreAllChannelMeters);
    rawMode = getAttrBool(kAttrIsRawMode);
    initBandCount = getAttrInt(kAttrInitBandCount);
    vizName = getAttrString(kAttrVizName);
    if (vizName.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrNoVizName);
    exchange.init(this, CString(kPathVizExchange), CString(), nullptr, CString());
    exchange.required = true;
    if (CVizExchange* found = exchange.resolve()) {
        found->addListener(this, vizName, kVizAny, kVizAny, kVizAny);
        registered = true;
    }
    inactiveTimeout = getAttrReal(kAttrInactiveTimeout);
    // Written as a negated comparison so that a timeout that is not a number also ends here
    // without a timer.
    if (!(inactiveTimeout > kMinTimeoutSeconds)) return nullptr;
    CAttrMap initial;
    initial.findOrInsert(CString(kAttrIntervalSeconds))->value.setReal(inactiveTimeout);
    CObject* made = nullptr;
    CError* error = createChild(made, getAttrString(kAttrIntervalTimerTag), CString(kMeterTimerChildName),
                                true, &initial);
    // createChild() may hand back an object together with an error, so the half-made child is
    // destroyed before the error is passed on.
    if (error) {
        if (made) made->destroy();
        return QEL_WRAP_IN(error, getFullName());
    }
    timer = made;
    listenObject(timer->getFullName(), CString(kEventIntervalTick), CString(kEventUpdateTimer));
    return nullptr;
}

CError* CLevelMeterListener::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    groupPerChannelList.init(this, CString(kPathGroupPerChannelValues),
                             CString(kEventGroupPerChannelListUpdate), nullptr, CString());
    groupPerChannelList.listen(CString(kEventValuesChanged), CString(kEventGroupPerChannelListUpdate));
    return nullptr;
}

void CLevelMeterListener::detachFromParent() {
    // Mirrors the registration in init(): the exchange is asked only if the listener was added,
    // and clearing the flag keeps a second detach from removing it again.
    if (registered)
        if (CVizExchange* found = exchange.resolve()) found->removeListener(this, vizName);
    registered = false;
    CObject::detachFromParent();
}

void CLevelMeterListener::attachToOwner(int32_t index, CValueList* routing, CValueList* labels) {
    listenerIndex = index;
    if (routing) {
        routingList = routing;
        listenObject(routing->getFullName(), CString(kEventValuesChanged),
                     CString(kEventAudioChannelsListUpdate));
    }
    if (labels) {
        labelList = labels;
        listenObject(labels->getFullName(), CString(kEventValuesChanged),
                     CString(kEventAudioChannelsListUpdate));
    }
    // The first reset sizes the arrays from the routing list and the initial band count. With no
    // list and no initial bands there is nothing to size yet, and the arrays grow as items arrive.
    if (routing || labels || initBandCount >= 1) onVizReset();
}

void CLevelMeterListener::reportDataUpdated() {
    if (CError* error = owner->onMeterDataUpdated()) CError::printAndDelete(error);
}

void CLevelMeterListener::onVizReset() {
    // A frozen listener keeps its last values on display, so a reset is ignored until
    // setFrozen(false) runs one.
    if (frozen) return;
    bandCountFixed = false;
    for (bool& active : bandActive) active = false;
    for (bool& active : channelActive) active = false;
    if (routingList) setChannelCount(routingList->getItemCount());
    // A count passed earlier as fixed was stored in initBandCount, so the reset returns to that
    // size.
    setBandCount(initBandCount, false);
    clearValues();
    if (listenerIndex < 0 || !owner) return;
    if (rawMode) {
        owner->onRawValues(listenerIndex, -1, 0.0, 0.0, 0.0);
        return;
    }
    owner->onChannelValuesChanged(listenerIndex, -1, 0.0);
    owner->onBandValuesChanged(listenerIndex, -1, -1.0);
    reportDataUpdated();
}

int32_t CLevelMeterListener::selectedGroup() {
    CParamGroupSelector* selector = groupSelector.resolve();
    return selector ? selector->getSelectedGroup() : 0;
}

void CLevelMeterListener::onVizData(const CString& name, const CAudioVizData& item) {
    if (frozen || !owner || name != vizName || item.type != CAudioVizData::typeMeter) return;
    const auto& meter = static_cast<const CAudioVizDataMeter&>(item);
    // Both groups are widened to 64 bits, so the comparison does not hinge on signedness. An item
    // of another group passes only if the owner shows all channels and this listener does not
    // ignore other groups.
    if (int64_t(meter.group) != int64_t(selectedGroup()) &&
        (ignoreOtherGroups || !owner->isShowAllChannels()))
        return;
    uint32_t band = meter.stackIndex;
    // With a single band of 3, only items of band 3 pass, and they are stored as band 0, so the
    // arrays need just one band.
    if (owner->singleBand >= 0) {
        if (band != uint32_t(owner->singleBand)) return;
        band = 0;
    }
    // Indexes become array sizes: an item past the channel layer's limit is dropped whole.
    if (band > kMaxMeterIndex || meter.channel > kMaxMeterIndex) return;
    int32_t channel = -1;
    if (routingList) {
        setChannelCount(routingList->getItemCount());
        const CString key = channelText(int32_t(meter.channel));
        // The position in the routing list, not the item's own number, becomes the channel: if the
        // second title matches the item's channel text, its values go to index 1. An item without
        // a matching title is dropped below.
        for (int32_t i = 0; i < routingList->getItemCount(); ++i)
            if (routingList->getTitle(i) == key) {
                channel = i;
                break;
            }
    } else {
        channel = int32_t(meter.channel);
        setChannelCount(std::max(channel + 1, getChannelCount()));
    }
    const double now = uiSeconds();
    if (channel < 0) return;
    if (rawMode) {
        owner->onRawValues(listenerIndex, channel, meter.time, meter.level, meter.peakLevel);
        return;
    }
    std::vector<double>& peaks = channelBandPeaks[size_t(channel)];
    std::vector<double>& levels = channelBandLevels[size_t(channel)];
    // The vectors of a channel grow only as far as the bands it has received, so channels can
    // differ in length; combineBand() checks for that.
    if (peaks.size() <= band) {
        peaks.resize(band + 1, 0.0);
        levels.resize(band + 1, 0.0);
    }
    if (int32_t(band) >= getBandCount()) {
        if (bandCountFixed) return;
        setBandCount(int32_t(band) + 1, false);
    }
    peaks[band] = meter.peakLevel;
    levels[band] = meter.level;
    markBandDirty(int32_t(band));
    channelActive[channel] = true;
    // The time of arrival on the user interface's clock is kept, not meter.time, because
    // onUpdateTimer() measures inactivity against that same clock.
    channelTime[channel] = now;
    bandActive[int32_t(band)] = true;
    bandTime[int32_t(band)] = now;
    double peak = 0.0, level = 0.0;
    if (combineChannel(channel, peak, level)) {
        const bool raw = owner->isRawData();
        // Bands are combined as linear values and converted afterwards; summing decibels would
        // give a different result.
        channelPeak[channel] = raw ? peak : levelToDb(peak);
        channelLevel[channel] = raw ? level : levelToDb(level);
        if (listenerIndex >= 0) owner->onChannelValuesChanged(listenerIndex, channel, meter.time);
    }
    if (listenerIndex >= 0) {
        updateBandValues(false, meter.time);
        reportDataUpdated();
    }
}

// Merges the active bands of one channel, peaks and levels each in their own mode. With peaks by
// maximum and levels by sum, bands with peaks 0.4 and 0.6 and levels 0.2 and 0.3 give 0.6 and 0.5.
// An inactive channel, or one without active bands, returns false with the base level in both
// results.
bool CLevelMeterListener::combineChannel(int32_t channel, double& peak, double& level) {
    peak = level = baseLevel;
    if (!isChannelActive(channel)) return false;
    CArray<double> peaks, levels;
    const std::vector<double>& bandPeaks = channelBandPeaks[size_t(channel)];
    const std::vector<double>& bandLevels = channelBandLevels[size_t(channel)];
    for (size_t b = 0; b < bandPeaks.size(); ++b)
        if (isBandActive(int32_t(b))) {
            peaks.add(bandPeaks[b]);
            levels.add(bandLevels[b]);
        }
    if (!combineValues(peaks, peak, owner->comboModePeak)) return false;
    return combineValues(levels, level, owner->comboMode);
}

bool CLevelMeterListener::combineBand(int32_t band, double& peak, double& level) {
    peak = level = baseLevel;
    if (!isBandActive(band)) return false;
    CArray<double> peaks, levels;
    for (int32_t c = 0; c < getChannelCount(); ++c)
        if (channelBandPeaks[size_t(c)].size() > size_t(band) && channelActive[c]) {
            peaks.add(channelBandPeaks[size_t(c)][size_t(band)]);
            levels.add(channelBandLevels[size_t(c)][size_t(band)]);
        }
    if (!combineValues(peaks, peak, owner->comboModePeak)) return false;
    return combineValues(levels, level, owner->comboMode);
}

// An empty list yields the base level and false, which callers take as no data. An unknown code
// yields 0.0 and still true. For kComboRms the values 3 and 4 give the root of 25 / 2, about 3.54.
bool CLevelMeterListener::combineValues(const CArray<double>& values, double& result, int32_t code) const {
    if (values.isEmpty()) {
        result = baseLevel;
        return false;
    }
    result = 0.0;
    switch (code) {
    case kComboSum:
        for (double v : values) result += v;
        break;
    case kComboMax:
        result = -1e15;
        for (double v : values) result = std::max(result, v);
        break;
    case kComboMin:
        result = 1e15;
        for (double v : values) result = std::min(result, v);
        break;
    case kComboAvg:
        for (double v : values) result += v;
        result /= double(values.size());
        break;
    case kComboRms:
        for (double v : values) result += v * v;
        result = std::sqrt(result / double(values.size()));
        break;
    default:
        break;
    }
    return true;
}

void CLevelMeterListener::updateBandValues(bool all, double time) {
    // This path only announces that all bands changed; it recalculates nothing and leaves the
    // dirty marks alone.
    if (all) {
        if (listenerIndex >= 0) owner->onBandValuesChanged(listenerIndex, -1, time);
        return;
    }
    for (int32_t b = 0; b < bandDirty.size(); ++b) {
        double peak = 0.0, level = 0.0;
        // A dirty band without active data keeps its mark and is tried again at the next update.
        if (!bandDirty[b] || b >= getBandCount() || !combineBand(b, peak, level)) continue;
        bandPeak[b] = peak;
        bandLevel[b] = level;
        bandDirty[b] = false;
        if (listenerIndex >= 0) owner->onBandValuesChanged(listenerIndex, b, time);
    }
}

// Keeps the arrays indexed by channel at one common length, which the other methods rely on when
// they index them. The owner is told only after all of them have their new size, so it can read
// them from its callback.
bool CLevelMeterListener::setChannelCount(int32_t count) {
    if (count == getChannelCount()) return false;
    const double none = levelToDb(baseLevel);
    const int32_t old = getChannelCount();
    resizeFilled(channelActive, count, false);
    resizeFilled(channelTime, count, 0.0);
    resizeFilled(channelPeak, count, none);
    resizeFilled(channelLevel, count, none);
    channelBandPeaks.resize(size_t(count));
    channelBandLevels.resize(size_t(count));
    for (int32_t c = old; c < count; ++c) {
        channelBandPeaks[size_t(c)].clear();
        channelBandLevels[size_t(c)].clear();
    }
    if (owner) owner->onChannelCountChanged(listenerIndex);
    return true;
}

void CLevelMeterListener::setBandCount(int32_t count, bool fixed) {
    if (count < 0) count = 0;
    resizeFilled(bandActive, count, false);
    resizeFilled(bandTime, count, 0.0);
    resizeFilled(bandPeak, count, baseLevel);
    resizeFilled(bandLevel, count, baseLevel);
    resizeFilled(bandDirty, count, true);
    if (fixed) {
        // Remembered so that onVizReset() can restore the same number of bands.
        initBandCount = count;
        bandCountFixed = true;
    }
}

void CLevelMeterListener::markBandDirty(int32_t band) {
    if (band < 0) return;
    if (band >= bandDirty.size()) resizeFilled(bandDirty, band + 1, true);
    bandDirty[band] = true;
}

bool CLevelMeterListener::getChannelLevel(int32_t channel, bool peak, double& value) const {
    // Outside the channels (also past the count) there is no value.
    if (channel < 0 || channel >= getChannelCount()) {
        value = levelToDb(baseLevel);
        return false;
    }
    // An inactive channel still hands out its last stored value, so only the returned flag tells
    // whether it is current.
    value = peak ? channelPeak[channel] : channelLevel[channel];
    return channelActive[channel];
}

// A positive mode takes the maximum, a negative one the minimum, and 0 the mean of the active
// channels. The values are averaged as stored: unless the owner uses raw data, -10 dB and -20 dB
// give -15 dB.
double CLevelMeterListener::getCombinedLevel(bool peak, int32_t mode) const {
    const CArray<double>& values = peak ? channelPeak : channelLevel;
    double result = mode > 0 ? kNoLevelDb : -kNoLevelDb;
    double sum = 0.0;
    int32_t n = 0;
    for (int32_t c = 0; c < getChannelCount(); ++c) {
        if (!channelActive[c]) continue;
        ++n;
        sum += values[c];
        result = mode > 0 ? std::max(result, values[c]) : std::min(result, values[c]);
    }
    if (n == 0) return kNoLevelDb;
    return mode == 0 ? sum / double(n) : result;
}

// Drops the band data of all channels. The combined channelPeak and channelLevel stay; in
// onVizReset() the channels are already marked inactive by then, which keeps the old numbers from
// counting.
void CLevelMeterListener::clearValues() {
    for (int32_t b = 0; b < getBandCount(); ++b) {
        bandPeak[b] = bandLevel[b] = baseLevel;
        bandActive[b] = false;
    }
    for (bool& dirty : bandDirty) dirty = false;
    for (auto& peaks : channelBandPeaks) peaks.clear();
    for (auto& levels : channelBandLevels) levels.clear();
}

void CLevelMeterListener::setFrozen(bool value) {
    if (value == frozen) return;
    frozen = value;
    // The flag must be cleared before this call, because onVizReset() does nothing while frozen.
    if (!frozen) onVizReset();
}

CError* CLevelMeterListener::onAudioChannelsListUpdate() {
    onVizReset();
    return nullptr;
}

CError* CLevelMeterListener::onGroupPerChannelListUpdate() {
    CValueList* list = groupPerChannelList.resolve();
    if (!list || !owner) return nullptr;
    groupPerChannel.clearCount();
    for (int32_t i = 0; i < list->getItemCount(); ++i) {
        const int32_t group = list->getTitle(i).toInt(-1);
        if (group >= 0) groupPerChannel.add(group);
    }
    // The owner reads groupPerChannel to rebuild its thresholds, so the list has to be complete by
    // now.
    owner->onGroupLayoutChanged();
    if (!ignoreOtherGroups && owner->isShowAllChannels()) return nullptr;
    const int32_t selected = selectedGroup();
    bool differed = false;
    for (int32_t k = 0; k < groupPerChannel.size(); ++k) {
        if (groupPerChannel[k] == selected) continue;
        differed = true;
        // Channels of other groups go inactive at once instead of showing old values until the
        // timeout.
        if (k < getChannelCount()) channelActive[k] = false;
    }
    if (differed && listenerIndex >= 0) owner->onBandValuesChanged(listenerIndex, -1, 0.0);
    return nullptr;
}

CError* CLevelMeterListener::onUpdateTimer() {
    if (inactiveTimeout < kMinTimeoutSeconds || !owner) return nullptr;
    CVizExchange* found = exchange.resolve();
    if (!found || !found->isActive()) return nullptr;
    const double now = uiSeconds();
    bool bandWent = false, bandLeft = false;
    for (int32_t b = 0; b < bandActive.size(); ++b) {
        // Bands lapse one by one, but the owner hears of it only when the last active one goes.
        // With a timeout of 2.0, band times of 10.0 and 11.5 and a clock of 12.1, the first band
        // lapses after 2.1 seconds while the second stays, so nothing is reported.
        if (bandActive[b] && now - bandTime[b] >= inactiveTimeout) {
            bandActive[b] = false;
            bandWent = true;
        }
        bandLeft = bandLeft || bandActive[b];
    }
    if (bandWent && !bandLeft && listenerIndex >= 0) {
        owner->onBandValuesChanged(listenerIndex, -1, -1.0);
        QEL_TRY_IN(getFullName(), owner->onMeterDataUpdated());
    }
    bool channelWent = false, channelLeft = false;
    for (int32_t c = 0; c < channelActive.size(); ++c) {
        if (channelActive[c] && now - channelTime[c] >= inactiveTimeout) {
            channelActive[c] = false;
            channelWent = true;
        }
        channelLeft = channelLeft || channelActive[c];
    }
    // Once the last active channel has lapsed, a full reset also discards the stored band data.
    if (channelWent && !channelLeft) onVizReset();
    return nullptr;
}

} // namespace qel
