/*
 * Fills a value list from the audio side: group and channel names, number ranges, parameter values
 * or routing labels, as the mode selects. init links the interface client and the group selector,
 * then creates child parameters that report back through onRegisterUIParam into params.
 * requiredKinds and params together decide ready; while it is false buildValues yields an empty
 * list, and a change of it starts a rebuild. Client messages, parameter changes, group changes and
 * attributes lead to the base's updateValues, which calls buildValues.
 */
#include "UI/CValueListAudio.h"

#include "Core/Numeric.h"
#include "UI/CDynList.h"
#include "UI/CParamBridge.h"
#include "UI/CVizExchange.h"
#include "UI/ValueTexts.h"

namespace qel {

namespace {

struct TNamed {
    const char* text;
    int32_t number;
};

constexpr TNamed kModes[] = {{"manual", CValueListAudio::modeManual},
                             {"audio-groups", CValueListAudio::modeGroups},
                             {"audio-curgroup", CValueListAudio::modeCurrentGroup},
                             {"audio-channels", CValueListAudio::modeChannels},
                             {"audio-ins", CValueListAudio::modeIns},
                             {"audio-min-max", CValueListAudio::modeMinMax},
                             {"audio-outs", CValueListAudio::modeOuts},
                             {"audio-routing-labels", CValueListAudio::modeRoutingLabels},
                             {"audio-enum-value", CValueListAudio::modeEnumValue},
                             {"audio-param-values", CValueListAudio::modeParamValues}};

// init and buildRouting test the numbers 4 and 5 literally and buildRoutingLabels receives the
// number as it is, so a renumbered row needs changes there too.
constexpr TNamed kRoutingLabelModes[] = {{"full", 0},
                                         {"active-channels", 1},
                                         {"active-channel-names", 2},
                                         {"active-in-channel-labels", 3},
                                         {"active-groups", 4},
                                         {"active-groups-with-channels", 5},
                                         {"active-group-per-channel", 6}};

// Two names share number 2. An unknown name gives -1, which makes buildMinMax use the parameter's
// own element texts.
constexpr TNamed kFormatIds[] = {{"knob-circle", 1}, {"automation-string", 2}, {"normal", 2}};

// The user-interface parameters by kind: their names and the bridges the list gives them.
struct TKindName {
    int32_t kind;
    const char* name;
};
// A name serves both ways: createParam gives it to the child, and onRegisterUIParam turns the
// child's short name back into the kind, so names must stay unique. init makes no parameter of
// kindGroupColor; colours appear only when one with that name registers.
constexpr TKindName kKindNames[] = {{CValueListAudio::kindGrouping, "ui-param-grouping"},
                                    {CValueListAudio::kindGroupNames, "ui-param-group-names"},
                                    {CValueListAudio::kindInChannelNames, "ui-param-in-channel-names"},
                                    {CValueListAudio::kindInRouting, "ui-param-in-routing"},
                                    {CValueListAudio::kindMsPairs, "ui-param-ms-pairs"},
                                    {CValueListAudio::kindSidechain, "ui-param-sidechain"},
                                    {CValueListAudio::kindChannelMute, "ui-param-channel-mute"},
                                    {CValueListAudio::kindValue, "ui-param-value"},
                                    {CValueListAudio::kindGroupColor, "ui-param-group-color"}};

const char* kindName(int32_t kind) {
    for (const TKindName& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "";
}

int32_t kindOfName(const CString& name) {
    for (const TKindName& k : kKindNames)
        if (name == k.name) return k.kind;
    return -1;
}

// Takes the first row whose text matches, or gives -1; init turns -1 into an error for modes and
// routing label modes.
template <size_t N> int32_t lookup(const TNamed (&table)[N], const CString& text) {
    for (const TNamed& entry : table)
        if (text == entry.text) return entry.number;
    return -1;
}

} // namespace

int32_t CValueListAudio::parseMode(const CString& text) {
    return lookup(kModes, text);
}

int32_t CValueListAudio::parseRoutingLabelMode(const CString& text) {
    return lookup(kRoutingLabelModes, text);
}

int32_t CValueListAudio::parseFormatId(const CString& text) {
    return lookup(kFormatIds, text);
}

void CValueListAudio::initClassInfo(CClassInfo* info) {
    CValueList::initClassInfo(info);
    info->bindAttribute(kAttrRoutingLabelShowAllGroups, attrRoutingLabelShowAllGroups_binding);
    info->bindAttribute(kAttrValueCount, attrValueCount_binding);
    info->bindEvent(kEventGroupChange, onGroupChange_binding);
}

CError* CValueListAudio::init() {
    QEL_TRY_IN(getFullName(), CValueList::init());
    const CString& modeText = getAttrString(kAttrMode);
    mode = parseMode(modeText);
    // The mode falls back to manual before the error is raised, so that -1 does not stay in the
    // object.
    if (mode < 0) {
        mode = modeManual;
        return QEL_RAISE_IN(getFullName(), kErrValueListInvalidMode, modeText);
    }
    hideReserve = getAttrBool(kAttrIsHideReserve);
    showAllGroups = getAttrBool(kAttrRoutingLabelShowAllGroups);
    valueCount = getAttrInt(kAttrValueCount);
    const CString& bridge = getAttrString(kAttrBridge);

    // requiredKinds must be complete before the second switch creates parameters: they register at
    // once and may report active, and updateReady would otherwise see too few requirements and
    // start a build early.
    switch (mode) {
    case modeCurrentGroup:
        requiredKinds.add(kindGroupNames);
        QEL_TRY_IN(getFullName(), setUpGroupSelector());
        break;
    case modeMinMax:
        // kindValue is not required here, because without a parameter the items are computed from
        // the two limits.
        format = getAttrString(kAttrFormat);
        maxValue = getAttrReal(kAttrMaxValue);
        minValue = getAttrReal(kAttrMinValue);
        formatMode = parseFormatId(getAttrString(kAttrFormatId));
        // Without a parameter the document's format reaches printf: it must hold one number.
        if (bridge.isEmpty()) QEL_TRY_IN(getFullName(), checkNumberFormat(format));
        break;
    case modeEnumValue:
    case modeParamValues:
        requiredKinds.add(kindValue);
        break;
    case modeGroups:
    case modeChannels:
    case modeIns:
    case modeOuts:
    case modeRoutingLabels: {
        CString clientPath = getAttrString(kAttrInterfaceClient);
        if (clientPath.isEmpty()) clientPath = kPathInterfaceClient;
        interfaceClient.init(this, clientPath, CString(), nullptr, CString());
        interfaceClient.required = true;
        if (!interfaceClient.resolve()) return QEL_RAISE_IN(getFullName(), kErrValueListNoInterfaceClient);
        // Messages of the client arrive as "update-values", the event the base class binds to a
        // rebuild, so count changes need no handler of their own.
        const CString updateValues(kEventUpdateValues);
        if (mode == modeGroups) {
            requiredKinds.add(kindGroupNames);
            interfaceClient.listen(CString(kMsgUpdateGroupCount), updateValues);
        } else if (mode == modeChannels) {
            interfaceClient.listen(CString(kMsgUpdateInternalChannelCount), updateValues);
        } else if (mode == modeIns || mode == modeOuts) {
            interfaceClient.listen(CString(kMsgUpdateIoChannelCounts), updateValues);
        } else {
            for (int32_t kind : {kindInRouting, kindGroupNames, kindInChannelNames, kindGrouping})
                requiredKinds.add(kind);
            const CString& labelMode = getAttrString(kAttrRoutingLabelMode);
            routingLabelMode = parseRoutingLabelMode(labelMode);
            if (routingLabelMode < 0) {
                routingLabelMode = 0;
                return QEL_RAISE_IN(getFullName(), kErrValueListInvalidRoutingLabelMode, labelMode);
            }
            // Modes 4 and 5 need no current group by default; buildRouting sets the selector up
            // later if the document asks for it.
            if (routingLabelMode != 4 && routingLabelMode != 5)
                QEL_TRY_IN(getFullName(), setUpGroupSelector());
            interfaceClient.listen(CString(kMsgUpdateIoChannelCounts), updateValues);
        }
        break;
    }
    default:
        break;
    }

    // The list's own user-interface parameters; each registers while it initialises.
    switch (mode) {
    case modeGroups:
    case modeCurrentGroup:
        QEL_TRY_IN(getFullName(),
                   createParam(kindName(kindGroupNames), CString(kPathGroupNamesBridge), false));
        break;
    case modeIns:
        // Channel names are not in requiredKinds for this mode, yet once registered this parameter
        // must be usable, since updateReady tests every entry.
        QEL_TRY_IN(getFullName(),
                   createParam(kindName(kindInChannelNames), CString(kPathInChannelNamesBridge), false));
        break;
    case modeMinMax:
    case modeEnumValue:
    case modeParamValues:
        // Without a bridge the list makes no value parameter itself. The last argument hands the
        // list's group selector attribute on to the parameter.
        if (!bridge.isEmpty()) QEL_TRY_IN(getFullName(), createParam(kindName(kindValue), bridge, true));
        break;
    case modeRoutingLabels: {
        const std::pair<int32_t, const char*> always[] = {{kindInChannelNames, kPathInChannelNamesBridge},
                                                          {kindGroupNames, kPathGroupNamesBridge},
                                                          {kindGrouping, kPathGroupingBridge},
                                                          {kindInRouting, kPathInRoutingBridge}};
        for (auto [kind, path] : always)
            QEL_TRY_IN(getFullName(), createParam(kindName(kind), CString(path), false));
        const std::pair<int32_t, const char*> optional[] = {{kindMsPairs, kPathMsPairsBridge},
                                                            {kindSidechain, kPathSidechainBridge},
                                                            {kindChannelMute, kPathSidechainMuteBridge}};
        for (auto [kind, path] : optional) {
            const CString bridgePath(path);
            // An optional parameter is made only where its bridge exists: once registered, an
            // unusable one would hold back the whole list.
            if (findObject(bridgePath))
                QEL_TRY_IN(getFullName(), createParam(kindName(kind), bridgePath, false));
        }
        break;
    }
    default:
        break;
    }
    return nullptr;
}

// Links the selector and takes its present group; later changes arrive at onGroupChange through
// the event listened for here. init calls it, or buildRouting on demand.
CError* CValueListAudio::setUpGroupSelector() {
    groupSelector.init(this, CString(), CString(), nullptr, CString(kAttrGroupSelector));
    groupSelector.required = true;
    groupSelector.listen(CString(kEventGroupChange), CString(kEventGroupChange));
    // Without a selector no group is current.
    CParamGroupSelector* selector = groupSelector.resolve();
    // -1 stands for no group, and nameOrUnknown turns it into the unknown name.
    currentGroup = selector ? selector->getSelectedGroup() : -1;
    return nullptr;
}

// The child is not kept from here: it enters params through onRegisterUIParam while createChild
// runs, which is why its name must come from kKindNames.
CError* CValueListAudio::createParam(const char* name, const CString& bridge, bool withGroupSelector) {
    CString tag = getAttrString(kAttrUIParamTag);
    if (tag.isEmpty()) tag = kTagUIParam;
    CAttrMap attrs;
    attrs.findOrInsertC(kAttrBridge)->value.setFromString(bridge);
    if (withGroupSelector)
        attrs.findOrInsertC(kAttrGroupSelector)->value.setFromString(getAttrString(kAttrGroupSelector));
    CUIParam* param = nullptr;
    QEL_TRY_IN(getFullName(), createChild(param, tag, CString(name), false, &attrs));
    return nullptr;
}

// --- Parameters and readiness ------------------------------------------------------------------------

void CValueListAudio::onRegisterUIParam(CUIParam* param) {
    const int32_t kind = kindOfName(param->getShortName());
    if (kind < 0) return;
    // Stored before updateActive, because updateReady finds the entry by this pointer when the
    // parameter reports back.
    params.findOrInsert(kind)->value.param = param;
    // updateActive may report back through onUIParamActive or onUIParamInactive first.
    const bool usable = param->updateActive();
    params.findOrInsert(kind)->value.usable = usable;
}

void CValueListAudio::onUIParamActive(CUIParam* param) {
    updateReady(param, true);
}

void CValueListAudio::onUIParamInactive(CUIParam* param) {
    updateReady(param, false);
}

// Ready means that each required kind is registered and each registered parameter is usable,
// required or not. For routing labels, four usable required parameters with one unusable mute
// parameter are still not ready. Only a flip rebuilds, and a flip to false empties the list.
// Callers return nothing, so a build error is printed and dropped here.
void CValueListAudio::updateReady(CUIParam* param, bool usable) {
    const bool wasReady = ready;
    bool now = true;
    for (int32_t kind : requiredKinds)
        if (!params.contains(kind)) now = false;
    for (auto& entry : params) {
        if (entry.value.param == param) entry.value.usable = usable;
        if (!entry.value.usable) now = false;
    }
    ready = now;
    // During a build the build itself goes on with the new readiness.
    if (ready != wasReady && !building)
        if (CError* error = updateValues()) CError::printAndDelete(QEL_WRAP_IN(error, getFullName()));
}

CError* CValueListAudio::onUIParamChange(CUIParam*, int32_t, int32_t) {
    // Rebuilds everything whichever element changed; the base posts nothing when the texts come
    // out the same.
    QEL_TRY_IN(getFullName(), updateValues());
    return nullptr;
}

CError* CValueListAudio::attrRoutingLabelShowAllGroups(CAttrValue* value) {
    const bool show = value && value->getBool();
    if (show == showAllGroups) return nullptr;
    showAllGroups = show;
    if (state < stateInitChilds) return nullptr;
    QEL_TRY_IN(getFullName(), updateValues());
    return nullptr;
}

CError* CValueListAudio::attrValueCount(CAttrValue* value) {
    const int32_t count = value ? value->getInt() : 0;
    if (count == valueCount) return nullptr;
    valueCount = count;
    if (state < stateInitChilds) return nullptr;
    QEL_TRY_IN(getFullName(), updateValues());
    return nullptr;
}

CError* CValueListAudio::onGroupChange(CEventParams* params) {
    const auto* node = params ? params->findC(kParamIndex) : nullptr;
    // A missing event, index or number all give -1, no group.
    const int32_t group = node ? node->value.getString().toInt(-1) : -1;
    if (group == currentGroup) return nullptr;
    currentGroup = group;
    QEL_TRY_IN(getFullName(), updateValues());
    return nullptr;
}

// Lookups make no entry: an entry stands for a registered parameter, so readiness waits only for those.
CUIParam* CValueListAudio::paramOf(int32_t kind) {
    const auto* node = params.find(kind);
    // Given out whether usable or not; optional kinds go through usableParam instead.
    return node ? node->value.param : nullptr;
}

CUIParam* CValueListAudio::usableParam(int32_t kind) {
    const auto* node = params.find(kind);
    return node && node->value.usable ? node->value.param : nullptr;
}

CString CValueListAudio::elementText(int32_t kind, int32_t element) {
    CString text;
    if (CUIParam* param = paramOf(kind)) param->getValueText(element, text, 0, -1, 0);
    return text;
}

CString CValueListAudio::nameOrUnknown(int32_t kind, int32_t element) {
    // A negative element is not asked of the parameter; it and an empty name both give the unknown
    // text.
    CString text = element < 0 ? CString() : elementText(kind, element);
    return text.isEmpty() ? CString(kTextUnknownName) : text;
}

int32_t CValueListAudio::elementValue(CUIParam* param, int32_t element) {
    return roundToInt32(param->getValue(element, -1).v[0]);
}

// --- Building ----------------------------------------------------------------------------------------

CError* CValueListAudio::buildValues(CArray<CString*>& items) {
    // A parameter may have become unusable without telling yet (a new element offset): ask each now,
    // so that the build sees the readiness its reads would find.
    building = true;
    // While building is set, updateReady only records the new readiness; otherwise each flip would
    // call updateValues and come back into this function.
    for (auto& entry : params)
        if (entry.value.param) entry.value.param->updateActive();
    building = false;
    if (!ready) {
        // Drops the placeholder and the manual items as well; returning success lets the base
        // announce the empty list.
        items.clear();
        return nullptr;
    }
    CAudioInterfaceClient* client = nullptr;
    if (mode == modeGroups || mode == modeChannels || mode == modeIns || mode == modeOuts ||
        mode == modeRoutingLabels) {
        client = interfaceClient.resolve();
        // Keeps just the fixed items. Routing labels go on without a client, since buildRouting
        // then counts no inputs.
        if (!client && mode != modeRoutingLabels) return nullptr;
    }
    switch (mode) {
    case modeManual:
        // updateValues has already collected them when addManual is set; a second pass would
        // double them.
        if (!addManual) addManualItems(this, items);
        break;
    case modeGroups:
        for (int32_t i = 0; i < int32_t(client->getGroupCount()); ++i)
            items.add(nameOrUnknown(kindGroupNames, i));
        break;
    case modeCurrentGroup:
        items.add(nameOrUnknown(kindGroupNames, currentGroup));
        break;
    case modeChannels:
        for (int32_t i = 0; i < int32_t(client->getInternalChannelCount()); ++i) items.add(channelText(i));
        break;
    case modeIns: {
        const int32_t n = int32_t(client->getInChannelCount());
        const int32_t sidechains = int32_t(client->getSidechainChannelCount());
        // The last channels are the sidechain ones and get brackets: with n 4 and 2 sidechains,
        // indexes 2 and 3 do.
        for (int32_t i = 0; i < n; ++i) {
            const CString name = nameOrUnknown(kindInChannelNames, i);
            items.add(i >= n - sidechains ? "(" + name + ")" : name);
        }
        break;
    }
    case modeMinMax:
        buildMinMax(items);
        break;
    case modeOuts:
        for (int32_t k = 1; k <= int32_t(client->getOutChannelCount()); ++k)
            items.add(kTextOutPrefix + CString::fromInt(k));
        break;
    case modeRoutingLabels:
        QEL_TRY_IN(getFullName(), buildRouting(items));
        break;
    case modeEnumValue:
        buildEnumValues(items);
        break;
    case modeParamValues:
        if (CUIParam* param = paramOf(kindValue)) {
            const int32_t count = param->getElementCount(-1);
            // Each element gets its row before its text is written, so the built rows keep the
            // order and count of the elements even where a text is empty.
            for (int32_t i = 0; i < count; ++i) param->getValueText(i, *items.addNew(), 1, -1, 0);
        }
        break;
    default:
        break;
    }
    return nullptr;
}

void CValueListAudio::buildMinMax(CArray<CString*>& items) {
    const int32_t count = valueCount;
    if (count < 1) return;
    CUIParam* param = paramOf(kindValue);
    for (int32_t i = 0; i < count; ++i) {
        // Spreads the rows evenly from 0 to 1: five give 0, 0.25, 0.5, 0.75 and 1, which limits of
        // 0 and 10 turn into 0, 2.5, 5, 7.5 and 10. A single row takes the middle, which also
        // avoids a division by zero.
        const double t = count == 1 ? 0.5 : double(i) / double(count - 1);
        if (!param) {
            items.add(formatNumber(format, minValue + (maxValue - minValue) * t));
        } else if (formatMode != -1) {
            CString text;
            // Without a bridge the row stays empty but is still added, which keeps the count.
            if (CParamBridge* bridge = param->getBridge()) bridge->normToText(text, 0, formatMode, t);
            items.add(text);
        } else {
            items.add(elementText(kindValue, i));
        }
    }
}

void CValueListAudio::buildEnumValues(CArray<CString*>& items) {
    CUIParam* param = paramOf(kindValue);
    if (!param) return;
    const bool indexMode = getAttrBool(kAttrIsEnumIndexMode);
    int32_t low = 0, high = 0;
    // Index mode takes its range from the document and asks the parameter for one element per
    // index; otherwise the range is the parameter's own and the bridge names the values.
    if (indexMode) {
        low = getAttrInt(kAttrEnumMinIndex);
        high = getAttrInt(kAttrEnumMaxIndex);
    } else {
        low = roundToInt32(param->getMinValue(0));
        high = roundToInt32(param->getMaxValue(0));
    }
    if (high == kEnumUnbounded || high <= low) return;
    CParamBridge* bridge = param->getBridge();
    bool numeric = false;
    // 64 bits, so that ++v past the largest int32_t and --v below the smallest stay defined.
    for (int64_t v = low; v <= high; ++v) {
        if (indexMode) {
            items.add(elementText(kindValue, int32_t(v)));
            continue;
        }
        // The placeholder "---" stands for 0 among numbers.
        if (numeric && v == 0 && addEmptyValue) continue;
        CString text;
        if (numeric) {
            text = CString::fromInt64(v);
            // The doubled form suits the base's cut: 5 with separator ";" becomes the entry "5;5"
            // and the title "5".
            if (!separator.isEmpty() && addEmptyValue) {
                text += separator;
                text += CString::fromInt64(v);
            }
        } else if (bridge) {
            bridge->realToText(text, 0, 0, double(v));
        }
        if (!numeric && v == low && text == kTextReserve) {
            // The lowest value has no name: the values are numbered instead.
            numeric = true;
            // Undoes the loop's ++v so the lowest value is visited again as a number: from 1 to 3
            // the rows become 1, 2, 3, not 2, 3.
            --v;
            continue;
        }
        // Stops at the first reserve instead of skipping it, so names after it are left out too:
        // A, B, reserve, C gives A, B. Index mode has left the pass by then and is unaffected.
        if (hideReserve && text == kTextReserve) break;
        items.add(text);
    }
}

// Collects plain values into input and leaves the choice of labels to buildRoutingLabels. Required
// kinds are read through paramOf, optional ones through usableParam, and a null parameter leaves
// its array empty.
CError* CValueListAudio::buildRouting(CArray<CString*>& items) {
    CAudioInterfaceClient* client = interfaceClient.resolve();
    TRoutingLabelInput input;
    input.currentGroup = currentGroup;
    input.showAllGroups = showAllGroups;
    if (CUIParam* mute = usableParam(kindChannelMute)) {
        const int32_t count = mute->getElementCount(-1);
        for (int32_t i = 0; i < count; ++i) input.muted.add(mute->getValue(i, -1).v[0] >= 0.5 ? 1 : 0);
    }
    const int32_t inputs = client ? int32_t(client->getInChannelCount()) : 0;
    for (int32_t k = 0; k < inputs; ++k) input.inputNames.add(nameOrUnknown(kindInChannelNames, k));
    const auto readAll = [&](CUIParam* param, CArray<int32_t>& out) {
        if (!param) return;
        const int32_t count = param->getElementCount(-1);
        for (int32_t i = 0; i < count; ++i) out.add(elementValue(param, i));
    };
    readAll(paramOf(kindInRouting), input.inRouting);
    readAll(usableParam(kindMsPairs), input.msPairs);
    readAll(usableParam(kindSidechain), input.sidechain);
    readAll(paramOf(kindGrouping), input.grouping);
    // Asks for each group's name once: grouping 0, 0, 2 gives two lookups.
    for (int32_t g : input.grouping)
        if (!input.groupNames.contains(g))
            input.groupNames.findOrInsert(g)->value = nameOrUnknown(kindGroupNames, g);

    if (routingLabelMode == 4 || routingLabelMode == 5) {
        // owner marks a selector already linked, so repeated builds listen only once.
        if (getAttrBool(kAttrRoutingLabelDisableCurrent) && !groupSelector.owner)
            QEL_TRY_IN(getFullName(), setUpGroupSelector());
        // Without a linked selector no group is singled out, whatever currentGroup holds.
        input.currentGroup = groupSelector.owner ? currentGroup : -1;
        if (CUIParam* colorParam = usableParam(kindGroupColor)) {
            CDynListColorSwatch* swatch = nullptr;
            QEL_TRY_IN(getFullName(), findObjectByAttr(swatch, CString(kAttrGroupColorSwatch), true));
            CArray<CString*> colors;
            // No swatch is not an error: colors stays empty and no group gets a colour.
            if (swatch) {
                swatch->clearListStates(0);
                swatch->fillList(0, colors);
            }
            for (auto& node : input.groupNames) {
                const int32_t index = roundToInt32(colorParam->getValue(0, node.key).v[0]);
                // A colour index outside the swatch gives no colour.
                if (index >= 0 && index < colors.size())
                    input.groupColors.findOrInsert(node.key)->value = *colors[index];
            }
        }
    }
    buildRoutingLabels(input, routingLabelMode, items);
    return nullptr;
}

} // namespace qel
