/*
 * Condenses what level meter listeners collect into texts and thresholds for a view. init() reads
 * the attributes, initChilds() insists on at least one listener and lays out the thresholds, and
 * later onMeterDataUpdated() publishes the channel texts and then the overall peak and level.
 * Parameter, group and band changes lead to onGroupLayoutChanged(), which rebuilds the threshold
 * map. Values come from the first listener alone, while counts and freezing go to all listeners.
 */
#include "UI/CLevelMeterBase.h"

#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/ValueTexts.h"

#include <cmath>

namespace qel {

namespace {
constexpr const char* kChannelNameLfe = "lfe";
constexpr const char* kChannelNameLs = "ls";
constexpr const char* kChannelNameRs = "rs";
} // namespace

CLevelMeterBase::CLevelMeterBase() {
    // A negative band switches the listeners' band filter off; from 0 upwards they drop items of
    // other bands. init() replaces this start value with the attribute's integer.
    singleBand = -1;
    comboMode = kComboSum;
    comboModePeak = kComboMax;
}

CLevelMeterBase::~CLevelMeterBase() = default;

void CLevelMeterBase::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrAcceptSingleBand, &attrAcceptSingleBand_binding);
    info->bindEvent(kEventFreeze, &onFreeze_binding);
    info->bindEvent(kEventGroupChange, &onGroupChange_binding);
}

CError* CLevelMeterBase::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    groupSelector.init(this, CString(), CString(), nullptr, CString(kAttrGroupSelector));
    groupSelector.required = true;
    groupSelector.listen(CString(kEventGroupChange), CString(kEventGroupChange));
    singleBand = getAttrInt(kAttrAcceptSingleBand);
    inverted = getAttrBool(kAttrIsInverted);
    multibandDisplay = getAttrBool(kAttrIsMultibandDisplay);
    thresholdInverse = getAttrBool(kAttrIsThresholdInverse);
    zeroBase = getAttrBool(kAttrIsZeroBase);
    exportPeaks = getAttrBool(kAttrIsExportPeaks);
    rawData = getAttrBool(kAttrIsRawData);
    surroundCombo = getAttrBool(kAttrIsSurroundCombo);
    alwaysShowAllChannels = getAttrBool(kAttrIsAlwaysShowAllChannels);
    showAllChannels = alwaysShowAllChannels;
    hasThresholds = !getAttrString(kAttrThresholdBridge).isEmpty();
    outFormat = getAttrString(kAttrOutFormat);
    // A format that printf could misread is refused once here; its texts stay empty.
    outFormatValid = true;
    if (CError* error = checkNumberFormat(outFormat)) {
        outFormatValid = false;
        CError::printAndDelete(QEL_WRAP_IN(error, getFullName()));
    }
    outputList.init(this, CString(), CString(), nullptr, CString(kAttrOutValueList));
    return nullptr;
}

CError* CLevelMeterBase::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    QEL_TRY_IN(getFullName(), initOwner(this));
    channelNames = nullptr;
    if (getAttrBool(kAttrUseChannelRouting))
        QEL_TRY_IN(getFullName(), findObjectByAttr(channelNames, CString(kAttrAudioChannelsNames), false));
    onGroupLayoutChanged();
    if (listeners.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrNoListeners);
    // Runs the change handler by hand, so that the listeners start with the parameter's current
    // count instead of waiting for its first change.
    if (bandParam) QEL_TRY_IN(getFullName(), onUIParamChange(bandParam, 0, 0));
    return nullptr;
}

void CLevelMeterBase::detachFromParent() {
    // The freeze source is switched off before the view leaves its parent. An error can only be
    // printed, since this method returns nothing.
    if (CObject* source = freezeSource.resolve())
        CError::printAndDelete(
            QEL_WRAP_IN(source->setAttributeInt(CString(kAttrIsActive), 0, true), getFullName()));
    CView::detachFromParent();
}

int32_t CLevelMeterBase::selectedGroup() {
    CParamGroupSelector* selector = groupSelector.resolve();
    return selector ? selector->getSelectedGroup() : 0;
}

// --- User-interface parameters ---------------------------------------------------------------------

void CLevelMeterBase::onRegisterUIParam(CUIParam* param) {
    const CString name = param->getShortName();
    if (name == CString(kUIParamCorrFreqs))
        bandParam = param;
    else if (name == CString(kUIParamShowAllChannels))
        showAllParam = param;
    else if (name == CString(kUIParamThreshold))
        thresholdParam = param;
    else if (name == CString(kUIParamThresholdEnabled))
        thresholdEnabledParam = param;
}

CError* CLevelMeterBase::onUIParamChange(CUIParam* param, int32_t, int32_t) {
    if (!param) return nullptr;
    if (param == bandParam) {
        const int32_t count = param->getElementCount(-1);
        // In a multiband display the elements are bands, and the count is passed as fixed, so a
        // listener drops items of bands beyond it. Otherwise the same number is taken as a channel
        // count.
        for (CLevelMeterListener* listener : listeners) {
            if (multibandDisplay)
                listener->setBandCount(count, true);
            else
                listener->setChannelCount(count);
        }
        onGroupLayoutChanged();
    } else if (param == showAllParam) {
        if (!alwaysShowAllChannels) showAllChannels = param->getValue(0, -1).v[0] >= 0.5;
    } else if (param == thresholdParam || param == thresholdEnabledParam) {
        onGroupLayoutChanged();
    }
    return nullptr;
}

// --- Thresholds ------------------------------------------------------------------------------------

void CLevelMeterBase::onGroupLayoutChanged() {
    CLevelMeterListener* first = firstListener();
    if (!hasThresholds || !first) return;
    thresholds.clear();
    invalidate();
    // The threshold parameter has one element per band: a single band of 3 reads element 3, while
    // 0 and the unfiltered -1 both read element 0.
    const int32_t element = singleBand > 0 ? singleBand : 0;
    if (thresholdEnabledParam && thresholdEnabledParam->getValue(element, -1).v[0] < 0.5) return;
    selectedThreshold = 0;
    // A parameter whose one value serves every group keeps the first threshold selected.
    const bool oneForAllGroups = thresholdParam && thresholdParam->isUsable() &&
                                 thresholdParam->getBridge() && thresholdParam->getBridge()->isSingleGroup();
    const int32_t selected = selectedGroup();
    // k numbers the thresholds without gaps, so skipped entries take no key. Groups {2, -1, 5}
    // give key 0 for group 2 and key 1 for group 5; with group 5 selected, selectedThreshold
    // becomes 1. When several entries hold the selected group, the last one wins.
    int32_t k = 0;
    for (int32_t group : first->getGroupPerChannel()) {
        if (group == -1) continue;
        CString text;
        if (thresholdParam) thresholdParam->getValueText(element, text, 0, group, 0);
        bool ok = false;
        double value = text.toDouble(&ok);
        if (!ok) value = 0.0;
        thresholds.findOrInsert(k)->value = thresholdInverse ? -value : value;
        if (group == selected && !oneForAllGroups) selectedThreshold = k;
        ++k;
    }
}

// --- Overall values and texts ----------------------------------------------------------------------

CError* CLevelMeterBase::onMeterDataUpdated() {
    QEL_TRY_IN(getFullName(), updateOutputList());
    double peak = 0.0, sum = 0.0;
    int32_t counted = 0;
    if (CLevelMeterListener* first = firstListener()) {
        for (int32_t c = 0; c < first->getChannelCount(); ++c) {
            double weight = 1.0;
            if (surroundCombo && channelNames) {
                const CString name =
                    c < channelNames->getItemCount() ? channelNames->getTitle(c).toLower() : CString();
                // Skipped before it is counted, so this channel changes neither the sum nor the
                // divisor.
                if (name == CString(kChannelNameLfe)) continue;
                if (name == CString(kChannelNameLs) || name == CString(kChannelNameRs))
                    weight = kSurroundWeight;
            }
            double channelPeak = 0.0, channelLevel = 0.0;
            if (!first->combineChannel(c, channelPeak, channelLevel)) continue;
            // The first counted channel sets the peak outright; starting from 0.0 would hold a
            // minimum of positive peaks at 0.0.
            if (counted == 0)
                peak = channelPeak;
            else
                peak = comboModePeak == kComboMin ? std::min(peak, channelPeak) : std::max(peak, channelPeak);
            // The weight applies to the square, not to the level. Two channels at 0.5, one of them
            // "ls", give 0.25 + 0.3525 = 0.6025; halved and rooted below, that is about 0.549.
            sum += comboMode == kComboRms ? channelLevel * channelLevel * weight : channelLevel;
            ++counted;
        }
    }
    double level = 0.0;
    if (counted > 0) {
        // The divisor is the number of counted channels in every mode, so levels of 0.2 and 0.4
        // under kComboSum come out as 0.3.
        level = sum / counted;
        if (comboMode == kComboRms) level = std::sqrt(level);
    } else {
        peak = 0.0;
    }
    // With no channel counted both values are 0.0, which levelToDb() turns into about -300 dB.
    // That lies below kLowestShownDb and therefore reads "-inf"; in raw mode 0.0 goes through the
    // number format instead.
    sumPeak = rawData ? peak : levelToDb(peak);
    sumValue = rawData ? level : levelToDb(level);
    QEL_TRY_IN(getFullName(), setAttribute(CString(kAttrSumPeak), formatLevelText(sumPeak), true));
    QEL_TRY_IN(getFullName(), setAttribute(CString(kAttrSumValue), formatLevelText(sumValue), true));
    return nullptr;
}

// The value alone decides whether a slot is formatted again, so the cache relies on the output
// format staying as init() set it. The reference points into textCache, which a later call with a
// higher slot can reallocate; use it before the next call.
const CString& CLevelMeterBase::cachedLevelText(int32_t slot, double value) {
    if (int32_t(textCache.size()) <= slot) textCache.resize(size_t(slot) + 1);
    TCachedText& cached = textCache[size_t(slot)];
    if (!cached.valid || cached.value != value) {
        cached.text = formatLevelText(value);
        cached.value = value;
        cached.valid = true;
    }
    return cached.text;
}

CError* CLevelMeterBase::updateOutputList() {
    CValueList* list = outputList.resolve();
    CLevelMeterListener* first = firstListener();
    if (!list || !first) return nullptr;
    const CArray<int32_t>& groups = first->getGroupPerChannel();
    CArray<CString*> texts;
    for (int32_t c = 0; c < first->getChannelCount(); ++c) {
        double value = kNoLevelDb;
        if (first->getChannelLevel(c, exportPeaks, value)) {
            texts.add(cachedLevelText(c, value));
            continue;
        }
        CString text;
        // A channel past the end of the group list has no group to borrow from and gets an empty
        // text. With groups {0, 0, 1} and channel 1 inactive, it shows channel 0's text, taken
        // from channel 0's cache slot.
        if (c < groups.size()) {
            for (int32_t other = 0; other < groups.size(); ++other) {
                if (other == c || groups[other] != groups[c]) continue;
                double standIn = kNoLevelDb;
                if (first->getChannelLevel(other, exportPeaks, standIn)) {
                    text = cachedLevelText(other, standIn);
                    break;
                }
            }
        }
        texts.add(text);
    }
    QEL_TRY_IN(getFullName(), list->setValues(texts));
    return nullptr;
}

CString CLevelMeterBase::formatLevelText(double value) const {
    if (value < kLowestShownDb) return CString(kLevelTextNoLevel);
    if (!outFormatValid) return CString();
    CString text = formatNumber(outFormat, value);
    if (text.length() > kMaxLevelTextLength) text = text.mid(0, kMaxLevelTextLength);
    if (text.length() > 0 && text[0] == '-') {
        bool onlyZeros = true;
        // Only a text made wholly of zeros and points loses its sign: "-0.00" becomes "0.00",
        // while "-0.01" stays.
        for (int32_t i = 1; i < text.length() && onlyZeros; ++i) onlyZeros = text[i] == '0' || text[i] == '.';
        if (onlyZeros) text = text.mid(1, text.length() - 1);
    }
    return text;
}

// --- Handlers --------------------------------------------------------------------------------------

CError* CLevelMeterBase::attrAcceptSingleBand(CAttrValue* value) {
    bool ok = false;
    const int32_t band = value ? value->getInt(&ok) : 0;
    singleBand = ok ? band : 0;
    onGroupLayoutChanged();
    return nullptr;
}

CError* CLevelMeterBase::onFreeze(CEventParams* params) {
    const auto* source = params ? params->findC(kParamFreezeSource) : nullptr;
    freezeSource.init(this, source ? source->value.getString() : CString(), CString(), nullptr, CString());
    const auto* state = params ? params->findC(kParamFreezeState) : nullptr;
    bool ok = false;
    const bool released = state && state->value.getBool(&ok) && ok;
    for (CLevelMeterListener* listener : listeners) listener->setFrozen(!released);
    return nullptr;
}

CError* CLevelMeterBase::onGroupChange() {
    if (CObject* source = freezeSource.resolve())
        QEL_TRY_IN(getFullName(), source->setAttributeInt(CString(kAttrIsActive), 0, true));
    // setFrozen() returns early when nothing changes, so only listeners that were frozen are reset
    // here.
    for (CLevelMeterListener* listener : listeners) listener->setFrozen(false);
    onGroupLayoutChanged();
    return nullptr;
}

} // namespace qel
