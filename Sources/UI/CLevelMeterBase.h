// qel::CLevelMeterBase: the base of the level meter views (no tag of its own; the simple meter derives
// from it and draws what it keeps).
//
// It owns at least one qel::CLevelMeterListener child ("At least one listener object is required."),
// follows the channel group of "group-selector" (group 0 without one) and the user-interface
// parameters registered under "ui-param-corr-freqs" (band or channel count), "ui-param-show-all-
// channels", "ui-param-threshold" and "ui-param-threshold-enabled". After every change of the first
// listener's data it computes one overall peak and level (peaks combined by "min" or else the largest,
// levels summed, averaged, and with "rms" as a root of squares; with "is-surround-combo" the channel
// named "LFE" counts nowhere and "Ls", "Rs" weigh 1.41 in the squares) and publishes them as the texts
// "sum-peak" and "sum-value", in dB or linear with "is-raw-data". One text per channel goes to the
// value list "out-value-list" ("is-export-peaks": peaks); an inactive channel shows the first active
// channel of its group, or nothing. Texts: below -222.1 dB "-inf", else the checked number format
// "out-format" (at most 31 characters; an invalid format gives empty texts and one console line), a
// negative zero without its "-". Thresholds: one per entry of the first listener's group-per-channel
// list, read from the threshold parameter's text in that group ("is-threshold-inverse" negates).
//
// "freeze" (parameters "source", "state") freezes every listener while "state" is false or missing;
// "group-change" sets the freeze source's "is-active" to 0, unfreezes and resets them.
//
// Threads: the user-interface thread only.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

#include <vector>

namespace qel {

class CParamGroupSelector;
class CUIParam;
class CValueList;

inline constexpr const char* kAttrAcceptSingleBand = "accept-single-band";
inline constexpr const char* kAttrIsAlwaysShowAllChannels = "is-always-show-all-channels";
inline constexpr const char* kAttrIsExportPeaks = "is-export-peaks";
inline constexpr const char* kAttrIsInverted = "is-inverted";
inline constexpr const char* kAttrIsMultibandDisplay = "is-multiband-display";
inline constexpr const char* kAttrIsRawData = "is-raw-data";
inline constexpr const char* kAttrIsSurroundCombo = "is-surround-combo";
inline constexpr const char* kAttrThresholdBridge = "threshold-bridge";
inline constexpr const char* kAttrIsThresholdInverse = "is-threshold-inverse";
inline constexpr const char* kAttrIsZeroBase = "is-zerobase";
inline constexpr const char* kAttrOutFormat = "out-format";
inline constexpr const char* kAttrOutValueList = "out-value-list";
inline constexpr const char* kAttrAudioChannelsNames = "audio-channels-names";
inline constexpr const char* kAttrSumPeak = "sum-peak";
inline constexpr const char* kAttrSumValue = "sum-value";
inline constexpr const char* kEventFreeze = "freeze";
inline constexpr const char* kParamFreezeSource = "source";
inline constexpr const char* kParamFreezeState = "state";
inline constexpr const char* kUIParamCorrFreqs = "ui-param-corr-freqs";
inline constexpr const char* kUIParamShowAllChannels = "ui-param-show-all-channels";
inline constexpr const char* kUIParamThreshold = "ui-param-threshold";
inline constexpr const char* kUIParamThresholdEnabled = "ui-param-threshold-enabled";
inline constexpr const char* kLevelTextNoLevel = "-inf";
inline constexpr char kErrNoListeners[] =
    "@qelstr_CLevelMeterBase_init_NoListeners At least one listener object is required.";

class CLevelMeterBase : public CView, public CLevelMeterListenerOwner, public CUIParamUpdateHandler {
public:
    // Levels below this many dB read "-inf".
    static constexpr double kLowestShownDb = -222.1;
    // The weight of the surround channels "Ls" and "Rs" in a root-mean-square combination.
    static constexpr double kSurroundWeight = 1.41;
    // Value texts are cut to this many characters.
    static constexpr int32_t kMaxLevelTextLength = 31;

    CLevelMeterBase();
    ~CLevelMeterBase() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    void detachFromParent() override;

    void onRegisterUIParam(CUIParam* param) override;
    [[nodiscard]] CError* onUIParamChange(CUIParam* param, int32_t firstElement,
                                          int32_t elementCount) override;
    [[nodiscard]] CError* onMeterDataUpdated() override;
    bool isInverted() override { return inverted; }
    bool isMultibandDisplay() override { return multibandDisplay; }
    bool isRawData() override { return rawData; }
    bool isZeroBase() override { return zeroBase; }
    void onGroupLayoutChanged() override;

    // "accept-single-band": the owner's single band (0 when no integer), then the thresholds again.
    [[nodiscard]] virtual CError* attrAcceptSingleBand(CAttrValue* value);
    QEL_ATTR_BINDING(CLevelMeterBase, attrAcceptSingleBand)
    // "freeze": the source becomes the freeze source; listeners frozen unless "state" reads true.
    [[nodiscard]] virtual CError* onFreeze(CEventParams* params);
    QEL_EVENT_BINDING_PARAMS(CLevelMeterBase, onFreeze)
    // "group-change": the freeze source's "is-active" := 0, listeners unfrozen, thresholds again.
    [[nodiscard]] virtual CError* onGroupChange();
    QEL_EVENT_BINDING(CLevelMeterBase, onGroupChange)

    // The view's rows, then "accept-single-band", "freeze" and "group-change"; run by subclasses.
    static void initClassInfo(CClassInfo* info);

    // The text of a level: "-inf" below -222.1, else the output format's text.
    CString formatLevelText(double value) const;
    // One text per channel of the first listener into the output list (nothing without one).
    [[nodiscard]] CError* updateOutputList();

    CLevelMeterListener* firstListener() const { return listeners.isEmpty() ? nullptr : listeners[0]; }
    // The group the group selector selects (0 without one).
    int32_t selectedGroup();

    bool inverted = false;
    bool multibandDisplay = false;
    bool thresholdInverse = false;
    bool hasThresholds = false;
    bool zeroBase = false;
    CTarget<CParamGroupSelector*> groupSelector;
    int32_t selectedThreshold = 0;
    CTreeMap<int32_t, double> thresholds;
    double sumPeak = kNoLevelDb;
    double sumValue = kNoLevelDb;
    CUIParam* bandParam = nullptr; // not owned: children
    CTarget<CObject*> freezeSource;
    bool exportPeaks = false;
    bool rawData = false;
    bool surroundCombo = false;
    bool alwaysShowAllChannels = false;
    CString outFormat;
    bool outFormatValid = true;
    CTarget<CValueList*> outputList;
    CUIParam* showAllParam = nullptr;
    CUIParam* thresholdParam = nullptr;
    CUIParam* thresholdEnabledParam = nullptr;
    CValueList* channelNames = nullptr; // not owned

private:
    // The text of a channel's value, formatted again only when the value changed (an item changes
    // one channel, while the output list is rebuilt for every item).
    struct TCachedText {
        double value = 0.0;
        CString text;
        bool valid = false;
    };
    const CString& cachedLevelText(int32_t slot, double value);
    std::vector<TCachedText> textCache;
};

} // namespace qel
