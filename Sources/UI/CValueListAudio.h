// qel::CValueListAudio ("ui:value-list"): a value list whose items come from the audio side, by "mode":
//
//   "manual"               the child paragraphs, as a plain value list
//   "audio-groups"         one per channel group: its name ("?" when empty)
//   "audio-curgroup"       the name of the group the group selector shows
//   "audio-channels"       one per internal channel: its label ("1", "2", ... "10")
//   "audio-ins"            one per host input: its name, side-chain inputs in parentheses
//   "audio-min-max"        "value-count" labels from the minimum to the maximum: of "min-value" and
//                          "max-value" through the checked printf "format" without a "bridge"; with one,
//                          the parameter's texts ("format-id" "knob-circle": short, "automation-string"
//                          and "normal": the host's, "none": the value texts of its elements)
//   "audio-outs"           "OUT1", "OUT2", ...
//   "audio-routing-labels" channel or group labels of the routing ("routing-label-mode")
//   "audio-enum-value"     one per integer value of the "bridge" parameter: its name; a lowest value
//                          without a name makes numbers; "is-hide-reserve" ends at the first "Reserve"
//   "audio-param-values"   one per element of the "bridge" parameter: its short value text
//
// The list makes its own user-interface parameters ("ui-param-..." children from "ui-param-tag") and
// follows the interface client ("interface-client", by default "ui.interface-client") and the group
// selector ("group-selector") as its mode needs. While one of its parameters is unusable, or a
// parameter its mode needs is missing, the list is empty (no placeholder either).
//
// Threads: the user-interface thread only.
// Library: qel_controls.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CTarget.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "UI/SharedNames.h"

namespace qel {

inline constexpr const char* kTagValueListAudio = "ui:value-list";
inline constexpr const char* kAttrMode = "mode";
inline constexpr const char* kAttrIsHideReserve = "is-hide-reserve";
inline constexpr const char* kAttrRoutingLabelMode = "routing-label-mode";
inline constexpr const char* kAttrRoutingLabelShowAllGroups = "routing-label-show-all-groups";
inline constexpr const char* kAttrRoutingLabelDisableCurrent = "routing-label-disable-current";
inline constexpr const char* kAttrGroupColorSwatch = "group-color-swatch";
inline constexpr const char* kAttrValueCount = "value-count";
inline constexpr const char* kAttrMinValue = "min-value";
inline constexpr const char* kAttrMaxValue = "max-value";
inline constexpr const char* kAttrFormat = "format";
inline constexpr const char* kAttrFormatId = "format-id";
inline constexpr const char* kAttrIsEnumIndexMode = "is-enum-index-mode";
inline constexpr const char* kAttrEnumMinIndex = "enum-min-index";
inline constexpr const char* kAttrEnumMaxIndex = "enum-max-index";
inline constexpr const char* kPathInterfaceClient = "ui.interface-client";
// Bridges of the routing parameters.
inline constexpr const char* kPathGroupingBridge = "ui.grouping-bridge";
inline constexpr const char* kPathGroupNamesBridge = "ui.group-names-bridge";
inline constexpr const char* kPathInChannelNamesBridge = "ui.in-channel-names-bridge";
inline constexpr const char* kPathInRoutingBridge = "ui.in-routing-bridge";
inline constexpr const char* kPathMsPairsBridge = "ui.ms-pairs-bridge";
inline constexpr const char* kPathSidechainBridge = "ui.sidechain-bridge";
inline constexpr const char* kPathSidechainMuteBridge = "ui.sidechain-mute-bridge";
// Texts of the items.
inline constexpr const char* kTextUnknownName = "?";
inline constexpr const char* kTextReserve = "Reserve";
inline constexpr const char* kTextOutPrefix = "OUT";

inline constexpr const char* kErrValueListInvalidMode =
    "@qelstr_CValueListAudio_init_InvalidMode Invalid value list mode specified: %1";
inline constexpr const char* kErrValueListInvalidRoutingLabelMode =
    "@qelstr_CValueListAudio_init_InvalidRoutingLabelMode Invalid routing label mode specified: %1";
inline constexpr const char* kErrValueListNoInterfaceClient =
    "@qelstr_CValueListAudio_updateValues_NoInterfaceClient Unable to locate interface client.";

// The highest value of an enumeration that has no upper end (2^23): such a parameter lists nothing.
inline constexpr int32_t kEnumUnbounded = 8388608;

// What the routing labels are made of, read from the list's parameters.
struct TRoutingLabelInput {
    CArray<CString*> inputNames;            // per host input: its name, "?" when empty
    CArray<int32_t> inRouting;              // per host input: the internal channel it feeds, 1-based, 0 none
    CArray<int32_t> grouping;               // per internal channel: its channel group
    CArray<int32_t> msPairs;                // per internal channel: its mid/side pair, 1-based, 0 none
    CArray<int32_t> sidechain;              // per internal channel: the channel feeding its side chain
    CArray<uint8_t> muted;                  // per internal channel: 1 when muted
    CTreeMap<int32_t, CString> groupNames;  // name or "?" of every group the grouping names
    CTreeMap<int32_t, CString> groupColors; // colour text of a group (modes 4 and 5), absent for none
    int32_t currentGroup = -1;
    bool showAllGroups = false;
};

// The items of routing label mode `mode` (0 "full" to 6 "active-group-per-channel").
void buildRoutingLabels(const TRoutingLabelInput& input, int32_t mode, CArray<CString*>& items);

class CValueListAudio : public CValueList, public CUIParamUpdateHandler {
public:
    enum Mode : int32_t {
        modeManual = 0,
        modeGroups = 1,
        modeCurrentGroup = 2,
        modeChannels = 3,
        modeIns = 4,
        modeMinMax = 5,
        modeOuts = 6,
        modeRoutingLabels = 7,
        modeEnumValue = 8,
        modeParamValues = 9
    };
    enum Kind : int32_t {
        kindGrouping = 0,
        kindGroupNames = 1,
        kindInChannelNames = 2,
        kindInRouting = 3,
        kindMsPairs = 6,
        kindSidechain = 7,
        kindChannelMute = 8,
        kindValue = 9,
        kindGroupColor = 10
    };
    struct TParamEntry {
        bool usable = false;
        CUIParam* param = nullptr; // not owned: a child
    };

    ~CValueListAudio() override = default;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* buildValues(CArray<CString*>& items) override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    [[nodiscard]] CError* onUIParamChange(CUIParam* param, int32_t firstElement,
                                          int32_t elementCount) override;

    [[nodiscard]] virtual CError* attrRoutingLabelShowAllGroups(CAttrValue* value);
    [[nodiscard]] virtual CError* attrValueCount(CAttrValue* value);
    [[nodiscard]] virtual CError* onGroupChange(CEventParams* params);
    QEL_ATTR_BINDING(CValueListAudio, attrRoutingLabelShowAllGroups)
    QEL_ATTR_BINDING(CValueListAudio, attrValueCount)
    QEL_EVENT_BINDING_PARAMS(CValueListAudio, onGroupChange)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CValueListAudio(); }

    int32_t getMode() const { return mode; }
    int32_t getCurrentGroup() const { return currentGroup; }
    bool isReady() const { return ready; }

    // The mode number of a "mode" text, -1 for none.
    static int32_t parseMode(const CString& text);
    // The number of a "routing-label-mode" text, -1 for none.
    static int32_t parseRoutingLabelMode(const CString& text);
    // The converter text mode of a "format-id" text: 1 "knob-circle", 2 "automation-string" and
    // "normal", -1 otherwise.
    static int32_t parseFormatId(const CString& text);

private:
    [[nodiscard]] CError* setUpGroupSelector();
    [[nodiscard]] CError* createParam(const char* name, const CString& bridge, bool withGroupSelector);
    void updateReady(CUIParam* param, bool usable);
    // The registered parameter of a kind, or null; the same only when it is usable.
    CUIParam* paramOf(int32_t kind);
    CUIParam* usableParam(int32_t kind);
    // The value text of element i of a kind's parameter in text mode 0; empty when unusable.
    CString elementText(int32_t kind, int32_t element);
    CString nameOrUnknown(int32_t kind, int32_t element);
    int32_t elementValue(CUIParam* param, int32_t element);
    void buildMinMax(CArray<CString*>& items);
    void buildEnumValues(CArray<CString*>& items);
    [[nodiscard]] CError* buildRouting(CArray<CString*>& items);

    CTreeMap<int32_t, TParamEntry> params;
    int32_t currentGroup = -1;
    CString format;
    int32_t formatMode = -1;
    CTarget<CParamGroupSelector*> groupSelector;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool ready = true;
    bool building = false;
    bool hideReserve = false;
    bool showAllGroups = false;
    int32_t mode = modeManual;
    CArray<int32_t> requiredKinds;
    int32_t routingLabelMode = 0;
    int32_t valueCount = 0;
    double minValue = 0.0;
    double maxValue = 0.0;
};

} // namespace qel
