/*
 * Gives a control one way to read and write a value, whether it comes from an audio parameter
 * through a CParamBridge or from attribute text. init resolves the source and registers with the
 * parent; afterwards group, parameter and attribute events end in the owner's handleUIParam,
 * directly or, while holdFlag is set, through heldRanges and flushHeldUpdates. Setters run the
 * other way, and the first one after beginEdit opens the undo step that endEdit submits.
 * CUIParamEditGroup works one level up: it gives the bridges of several parameters one undo id and
 * titles the entry from the parameters that changed.
 */
#include "UI/CUIParam.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CSharedAttribute.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/EventParams.h"

#include <algorithm>
#include <cmath>

namespace qel {

// setNormValues passes records[0].v to the bridge as one flat run of doubles, so padding or an
// extra member in TValueRecord would shift the elements after the first.
static_assert(sizeof(TValueRecord) == sizeof(double) * kRecordValues, "records lie back to back");

namespace {

// Element and count of "param-change" and "group-change" parameters.
int32_t paramInt(CEventParams* params, const char* name, int32_t fallback) {
    // Preset to the fallback, which is what the caller gets when readEventInt stores nothing.
    int32_t value = fallback;
    readEventInt(params, name, value);
    return value;
}

} // namespace

const CCreatorEntry uiParamCreatorTable[] = {
    {kTagParamBridge, CParamBridge::create, CParamBridge::initClassInfo},
    {kTagUIParam, CUIParam::create, CUIParam::initClassInfo},
    {kTagParamGroupSelector, CParamGroupSelector::create, CParamGroupSelector::initClassInfo},
    {kTagMinMax, CMinMax::create, CMinMax::initClassInfo},
    {"", nullptr, nullptr}};

// The group selector, the simple range and the update-on-any-group flag get no handler here: init
// reads them once, so a later change of those attributes does not reach the fields through this
// class.
void CUIParam::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrBridge, attrBridge_binding);
    info->bindAttribute(kAttrElement, attrElement_binding);
    info->bindAttribute(kAttrSharedAttributeValue, attrSharedAttributeValue_binding);
    info->bindEvent(kEventGroupChange, onGroupChange_binding);
    info->bindEvent(kEventParamChange, onParamChange_binding);
}

// The search fills a local first, so out is null, not half set, when the search fails; a search
// that succeeds without a match also leaves it null.
CError* CUIParam::findBridge(CParamBridge*& out) {
    out = nullptr;
    CParamBridge* found = nullptr;
    QEL_TRY_IN(getFullName(), findObjectByAttr(found, CString(kAttrBridge), false));
    out = found;
    return nullptr;
}

// Order matters: the source and group are resolved before the owner registers the parameter, and
// the owner hears whether it is active after registering it. A parent that is not a
// CUIParamUpdateHandler is an error, so owner is set once init has succeeded.
CError* CUIParam::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    isUpdateOnAnyGroup = getAttrBool(kAttrIsUpdateOnAnyGroup);
    isSimpleAttr = getAttrBool(kAttrIsSimpleAttr);
    // The range defaults to 0..1 when the simple mode is off, and the range attributes are then
    // not read.
    simpleMin = isSimpleAttr ? getAttrReal(kAttrSimpleMinValue) : 0.0;
    simpleMax = isSimpleAttr ? getAttrReal(kAttrSimpleMaxValue) : 1.0;
    owner = dynamic_cast<CUIParamUpdateHandler*>(parent);
    if (!owner) return QEL_RAISE_IN(getFullName(), kErrUIParamInvalidParent);
    // A path that is given but leads to no CSharedAttribute is an error; an empty path means the
    // value comes from elsewhere.
    const CString& attributePath = getAttrString(kAttrSharedAttribute);
    if (!attributePath.isEmpty()) {
        CObject* found = findObject(attributePath);
        sharedAttribute = found ? dynamic_cast<CSharedAttribute*>(found) : nullptr;
        if (!sharedAttribute) return QEL_RAISE_IN(getFullName(), kErrUIParamNoSharedAttribute, attributePath);
    }
    // A shared attribute takes precedence: the bridge, the element offset and the group selector
    // are not looked up at all in that case.
    if (sharedAttribute) {
        usable = true;
    } else {
        QEL_TRY_IN(getFullName(), findBridge(bridge));
        elementOffset = getAttrInt(kAttrElement);
        usable = bridge != nullptr;
        // The selector attribute has two forms. A number fixes the group: "2" gives currentGroup 2
        // and nothing to listen to. Other text is used to find a selector object, whose current
        // choice is taken at once and whose changes then arrive in onGroupChange. With no selector
        // found the group is 0.
        bool isNumber = false;
        const int32_t fixed = getAttrString(kAttrGroupSelector).toInt(0, &isNumber);
        if (isNumber) {
            currentGroup = fixed;
        } else {
            QEL_TRY_IN(getFullName(), findObjectByAttr(groupSelector, CString(kAttrGroupSelector), false));
            if (groupSelector) {
                currentGroup = groupSelector->getSelectedGroup();
                listenObject(groupSelector->getFullName(), CString(kEventGroupChange),
                             CString(kEventGroupChange));
            } else {
                currentGroup = 0;
            }
        }
    }
    QEL_TRY_IN(getFullName(), owner->performRegisterUIParam(this));
    if (bridge) {
        // The same rule as updateActive: an element offset below 0 reaches no value.
        usable = elementOffset >= 0 && bridge->getInfo() != nullptr;
        if (usable) {
            QEL_TRY_IN(getFullName(), owner->notifyUIParamActive(this));
        } else {
            QEL_TRY_IN(getFullName(), owner->notifyUIParamInactive(this));
        }
    } else if (sharedAttribute) {
        QEL_TRY_IN(getFullName(), owner->notifyUIParamActive(this));
    }
    return nullptr;
}

// Listening to the bridge starts here, not in init. The owner gets a first full delivery before
// the ready event is posted, so the event follows an owner that has already handled the value.
CError* CUIParam::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    if (bridge) listenObject(bridge->getFullName(), CString(kEventParamChange), CString(kEventParamChange));
    QEL_TRY_IN(getFullName(), owner->handleUIParam(this, 0, 0));
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventUIParamReady), false));
    return nullptr;
}

// Rechecks whether a value can be reached and tells the owner just when the answer changes. Most
// reads and writes here call it first, so even a getter can call back into the owner.
bool CUIParam::updateActive() {
    const bool now = isAttributeMode() || (bridge && elementOffset >= 0 && bridge->getInfo() != nullptr);
    if (now != usable) {
        // Stored before the owner is called: if the owner reads this parameter from inside the
        // notice, the nested call sees no change and does not notify again.
        usable = now;
        if (owner) {
            CError::printAndDelete(now ? owner->notifyUIParamActive(this)
                                       : owner->notifyUIParamInactive(this));
        }
    }
    return now;
}

// Without a bridge there is no record to overrun. With one, this guards the calls that let the
// bridge fill or read a fixed TValueRecord.
bool CUIParam::recordFits() const {
    return !bridge || bridge->checkRecordFits();
}

// --- Reading --------------------------------------------------------------------------------------

TValueRecord CUIParam::getValue(int32_t element, int32_t group) {
    // This default record is also the answer when the parameter is inactive or its record does not
    // fit.
    TValueRecord record;
    if (!updateActive()) return record;
    if (isAttributeMode()) {
        bool ok = false;
        const double v = valueText.toDouble(&ok);
        // Text that is not a number reads as 0.
        record.v[0] = ok ? v : 0.0;
    } else if (recordFits()) {
        bridge->getRealValues(groupOf(group), element + elementOffset, record.v);
    }
    return record;
}

TValueRecord CUIParam::getNormValue(int32_t element, int32_t group) {
    TValueRecord record;
    if (!updateActive()) return record;
    if (isAttributeMode()) {
        // Maps the stored number onto 0..1: with a range of 10 to 20, 15 gives (15 - 10) / 10 =
        // 0.5, and 25 is clamped to 1. An empty range gives 0 instead of dividing by zero. Without
        // isSimpleAttr the number is returned unscaled.
        record = getValue(element, group);
        if (isSimpleAttr) {
            const double span = simpleMax - simpleMin;
            record.v[0] = span == 0.0 ? 0.0 : std::clamp((record.v[0] - simpleMin) / span, 0.0, 1.0);
        }
    } else if (recordFits()) {
        bridge->getNormValues(groupOf(group), element + elementOffset, record.v);
    }
    return record;
}

void CUIParam::getValueText(int32_t element, CString& out, int32_t mode, int32_t group, int32_t index) {
    // Cleared first, so the caller never keeps old text when the parameter is inactive.
    out = CString();
    if (!updateActive()) return;
    if (isAttributeMode()) {
        out = valueText;
        return;
    }
    // A negative mode is passed on as 0.
    bridge->getValueText(groupOf(group), element + elementOffset, index, out, std::max(mode, 0));
}

// Returns a pointer to the bridge's own item, not a copy, so the caller must not free it. The
// range check is made after the offset is added: element 0 with offset 3 needs at least 4 elements
// in the current group. The index is passed on unchecked.
const CArray<uint8_t>* CUIParam::getDataItem(int32_t element, int32_t index) {
    if (!updateActive() || !bridge) return nullptr;
    const int32_t e = element + elementOffset;
    if (e < 0 || e >= bridge->getElementCount(currentGroup)) return nullptr;
    return &bridge->getDataItem(currentGroup, e, index);
}

int32_t CUIParam::getElementCount(int32_t group) {
    // Attribute text counts as one element holding one value, and needs no bridge.
    if (isAttributeMode()) return 1;
    if (!bridge || !updateActive()) return 0;
    return bridge->getElementCount(groupOf(group));
}

int32_t CUIParam::getElementSize() {
    if (isAttributeMode()) return 1;
    if (!bridge || !updateActive()) return 0;
    return bridge->getElementSize();
}

double CUIParam::getMinValue(int32_t index) {
    // A simple attribute reports the normalized limits 0 and 1, not simpleMin and simpleMax,
    // matching what getNormValue returns.
    if (isSimpleAttr) return 0.0;
    if (!bridge || !updateActive()) return 0.0;
    const CAudioParamInfo* info = bridge->getInfo();
    // An index outside the list gives 0. info needs no null check because updateActive has just
    // returned true for a bridge, which requires getInfo to be non-null.
    return index >= 0 && index < info->minValues.size() ? info->minValues[index] : 0.0;
}

double CUIParam::getMaxValue(int32_t index) {
    if (isSimpleAttr) return 1.0;
    if (!bridge || !updateActive()) return 0.0;
    const CAudioParamInfo* info = bridge->getInfo();
    return index >= 0 && index < info->maxValues.size() ? info->maxValues[index] : 0.0;
}

// The default and conversion helpers need just a bridge and skip updateActive, so calling them
// never notifies the owner.
double CUIParam::getDefaultValue(int32_t element, int32_t index) {
    return bridge ? bridge->getDefaultValue(element + elementOffset, index) : 0.0;
}

double CUIParam::getDefaultNormValue(int32_t element, int32_t index) {
    return bridge ? bridge->getDefaultNormValue(element + elementOffset, index) : 0.0;
}

void CUIParam::getDefaultValueText(CString& out, int32_t element, int32_t index, int32_t mode) {
    out = CString();
    if (bridge) bridge->realToText(out, index, mode, bridge->getDefaultValue(element + elementOffset, index));
}

double CUIParam::normToDisplay(int32_t index, double norm) {
    return bridge ? bridge->normToDisplay(index, norm) : 0.0;
}

double CUIParam::displayToNorm(int32_t index, double display) {
    return bridge ? bridge->displayToNorm(index, display) : 0.0;
}

// --- Attributes and events ------------------------------------------------------------------------

CError* CUIParam::attrBridge(CAttrValue*) {
    if (state < stateInitChilds) return nullptr; // init reads the attribute itself
    // Must come before findBridge, which overwrites the pointer whose name is needed to stop
    // listening to the old bridge.
    if (bridge) unlistenObject(bridge->getFullName(), CString(kEventParamChange));
    QEL_TRY_IN(getFullName(), findBridge(bridge));
    // Set directly, not through updateActive, because the owner is to be told here even when the
    // new bridge leaves the state unchanged.
    usable = bridge && elementOffset >= 0 && bridge->getInfo() != nullptr;
    if (owner) {
        if (usable) {
            QEL_TRY_IN(getFullName(), owner->notifyUIParamActive(this));
        } else {
            QEL_TRY_IN(getFullName(), owner->notifyUIParamInactive(this));
        }
        QEL_TRY_IN(getFullName(), owner->handleUIParam(this, 0, 0));
    }
    if (bridge) listenObject(bridge->getFullName(), CString(kEventParamChange), CString(kEventParamChange));
    return nullptr;
}

CError* CUIParam::attrElement(CAttrValue* value) {
    // A removed attribute counts as offset 0.
    const int32_t offset = value ? value->getInt() : 0;
    if (offset == elementOffset) return nullptr;
    elementOffset = offset;
    if (owner) QEL_TRY_IN(getFullName(), owner->handleUIParam(this, 0, 0));
    return nullptr;
}

// Reports that the whole value may have changed. The owner gets range 0, 0, where count 0 stands
// for everything; while updates are held, key -1 records the same thing, since real elements start
// at 0.
CError* CUIParam::deliverAll() {
    if (holdFlag) {
        heldRanges.findOrInsert(-1)->value = 1;
        return nullptr;
    }
    if (owner) QEL_TRY_IN(getFullName(), owner->handleUIParam(this, 0, 0));
    return nullptr;
}

CError* CUIParam::attrSharedAttributeValue(CAttrValue* value) {
    valueText = value ? value->getString() : CString();
    // The words become digits so that getValue, which parses this text as a number, reads 0 and 1.
    if (valueText == "false") valueText = "0";
    if (valueText == "true") valueText = "1";
    return deliverAll();
}

CError* CUIParam::onGroupChange(CEventParams* params) {
    // A missing or non-numeric index selects group -1. Selecting the current group again is
    // ignored, so the owner is not refreshed for nothing.
    int32_t index = -1;
    if (const auto* node = params ? params->findC(kParamIndex) : nullptr)
        index = node->value.getString().toInt(-1);
    if (index == currentGroup) return nullptr;
    currentGroup = index;
    updateActive();
    return deliverAll();
}

CError* CUIParam::onParamChange(CEventParams* params) {
    const int32_t group = paramInt(params, kParamGroup, -1);
    // An event matters if it covers the whole parameter, names the current group, or the group
    // makes no difference because the owner wants all groups or the parameter has just one.
    const bool concerns = group == CAudioParamUpdate::kWholeParameter || group == currentGroup ||
                          isUpdateOnAnyGroup || (bridge && bridge->isSingleGroup());
    if (!concerns) return nullptr;
    updateActive();
    const int32_t first = paramInt(params, kParamElementOffset, 0);
    // A replacing change is passed on as count 0, meaning everything, because a single range
    // cannot describe elements that were added or removed.
    const int32_t count =
        paramInt(params, kParamIsReplacing, 0) ? 0 : paramInt(params, kParamElementCount, 0);
    if (holdFlag) {
        if (count <= 0) {
            heldRanges.findOrInsert(-1)->value = 1;
        } else {
            // Held ranges are kept as single elements, so overlapping changes merge: first 4 and
            // count 3 marks keys 4, 5 and 6, and marking 5 again adds nothing.
            for (int32_t e = first; e < first + count; ++e) heldRanges.findOrInsert(e)->value = 1;
        }
        return nullptr;
    }
    if (owner) QEL_TRY_IN(getFullName(), owner->handleUIParam(this, first, count));
    return nullptr;
}

CError* CUIParam::flushHeldUpdates() {
    if (!holdFlag) return nullptr;
    // Cleared before the owner is called, so a change arriving during the flush is delivered
    // directly instead of being added to the map being walked.
    holdFlag = false;
    if (!owner) return nullptr;
    // One full update covers whatever single elements were also marked.
    if (heldRanges.find(-1)) {
        QEL_TRY_IN(getFullName(), owner->handleUIParam(this, 0, 0));
    } else {
        // Joins neighbouring keys into runs, relying on the map giving them in ascending order:
        // held keys 2, 3, 4 and 7 give the calls (2, 3) and (7, 1). The last run has no follower
        // to end it, so it is sent after the loop.
        int32_t runStart = 0, runLength = 0;
        for (const auto& node : heldRanges) {
            if (runLength && node.key == runStart + runLength) {
                ++runLength;
                continue;
            }
            if (runLength) QEL_TRY_IN(getFullName(), owner->handleUIParam(this, runStart, runLength));
            runStart = node.key;
            runLength = 1;
        }
        if (runLength) QEL_TRY_IN(getFullName(), owner->handleUIParam(this, runStart, runLength));
    }
    heldRanges.clear();
    return nullptr;
}

// --- Edits ----------------------------------------------------------------------------------------

void CUIParam::clearArmed() {
    // Resets just the request for an undo step. undoOpened and editDepth are left alone, because
    // openPendingUndo calls this right after opening a step that endEdit still has to submit.
    undoArmed = false;
    undoMergeFlag = 0;
    undoMergeKey = kNoChannelId;
    undoGroups.clearCount();
    skipOwnUndo = false;
}

// Arms an undo step without opening it, so an edit that writes nothing leaves no entry. Nested
// calls are counted and their arguments ignored: the outermost call decides the merge key and
// groups.
void CUIParam::beginEdit(uint8_t mergeFlag, uint32_t mergeKey, const CArray<int32_t>* groups, bool skipOwn) {
    if (editDepth) {
        ++editDepth;
        return;
    }
    undoArmed = true;
    undoMergeFlag = mergeFlag;
    undoMergeKey = mergeKey;
    skipOwnUndo = skipOwn;
    // The groups are copied, so the caller's array need not outlive the call.
    undoGroups.clearCount();
    if (groups)
        for (int32_t g : *groups) undoGroups.add(g);
    editDepth = 1;
}

// Called first by each setter. The first write uses up the request, whether or not a step could be
// opened, so later writes in the same edit join the open step instead of starting another.
void CUIParam::openPendingUndo() {
    if (undoArmed && bridge && updateActive()) {
        bridge->beginChange(currentGroup, undoMergeFlag, undoMergeKey, &undoGroups, skipOwnUndo);
        undoOpened = true;
    }
    clearArmed();
}

// Only the outermost call closes the step: after begin, begin, write, end, end it is submitted at
// the second end. A surplus call is ignored, and discard skips the submit.
void CUIParam::endEdit(bool discard) {
    if (editDepth == 0) return;
    if (--editDepth) return;
    if (!undoOpened) return;
    if (!discard && bridge && updateActive()) bridge->submitUndo();
    undoOpened = false;
    clearArmed();
}

void CUIParam::setNormValue(int32_t element, int32_t group, const TValueRecord& value) {
    openPendingUndo();
    if (!updateActive()) return;
    if (isAttributeMode()) {
        CError::printAndDelete(setSimpleAttrValue(value.v[0]));
    } else if (recordFits()) {
        bridge->setNormValues(groupOf(group), element + elementOffset, value.v);
    }
}

void CUIParam::setRealValue(int32_t element, int32_t group, const TValueRecord& value) {
    openPendingUndo();
    if (!updateActive()) return;
    if (isAttributeMode()) {
        CError::printAndDelete(setSimpleAttrValue(value.v[0]));
    } else if (recordFits()) {
        bridge->setRealValues(groupOf(group), element + elementOffset, value.v);
    }
}

void CUIParam::setNormValues(int32_t firstElement, int32_t count, const TValueRecord* records,
                             bool isReplacing, int32_t group) {
    openPendingUndo();
    if (!updateActive()) return;
    if (isAttributeMode()) {
        // Attribute text holds one value, so just the first record is written and the others are
        // ignored.
        if (count >= 1) CError::printAndDelete(setSimpleAttrValue(records[0].v[0]));
    } else {
        bridge->setNormValuesRange(groupOf(group), firstElement + elementOffset, count, records[0].v,
                                   isReplacing);
    }
}

void CUIParam::setTextValue(int32_t element, const CString& text, int32_t index) {
    openPendingUndo();
    if (!updateActive()) return;
    if (isAttributeMode()) {
        CError::printAndDelete(writeValueText(text, 0));
    } else {
        bridge->setTextValue(currentGroup, element + elementOffset, index, text);
    }
}

void CUIParam::setRawValue(int32_t element, int32_t index, const CArray<uint8_t>& bytes) {
    openPendingUndo();
    if (!updateActive() || !bridge) return;
    bridge->setRawValue(currentGroup, element + elementOffset, index, bytes);
}

CError* CUIParam::setSimpleAttrValue(double value) {
    if (isSimpleAttr) {
        // std::clamp lets NaN through, so it is replaced before the scaling.
        if (std::isnan(value)) value = 0.0;
        // The inverse of getNormValue: with a range of 10 to 20, 0.5 becomes 15, which is then
        // scaled to 150000 and written with four decimals.
        value = simpleMin + (simpleMax - simpleMin) * std::clamp(value, 0.0, 1.0);
    }
    // Also covers values that skip the scaling above; infinity or NaN must not reach the integer
    // conversion below.
    if (!std::isfinite(value)) value = 0.0;
    // Four decimals, halves away from zero; kept inside what a 64-bit count of ten-thousandths holds.
    const double scaled = std::clamp(roundHalfAway(value * 10000.0), -9.0e18, 9.0e18);
    const CString text = CString::fromFixed(int64_t(scaled), 4);
    QEL_TRY_IN(getFullName(), writeValueText(text, 0));
    return nullptr;
}

// Writes to the shared attribute when there is one and leaves valueText alone in that case.
// Otherwise the object's own attribute is set; a parameter with neither source ignores the text.
CError* CUIParam::writeValueText(const CString& text, uint8_t) {
    if (sharedAttribute) {
        QEL_TRY_IN(getFullName(), sharedAttribute->setValue(text));
        return nullptr;
    }
    if (!isSimpleAttr) return nullptr;
    QEL_TRY_IN(getFullName(), setAttribute(CString(kAttrSharedAttributeValue), text, true));
    // Stored before the event is posted, so a listener that reads the value gets the new text.
    valueText = text;
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventValueChanged), false));
    return nullptr;
}

void CUIParam::resetToDefault(int32_t element, bool createUndo, bool useFirstElement, int32_t group,
                              uint32_t undoId) {
    if (bridge && updateActive()) {
        // Element -1 becomes kNoChannelId and must skip the offset, which would turn it into an
        // ordinary element number. Otherwise element 2 with offset 3 resets element 5.
        const uint32_t e = element == -1 ? kNoChannelId : uint32_t(element + elementOffset);
        bridge->resetParam(uint32_t(groupOf(group)), e, undoId, createUndo, useFirstElement);
        return;
    }
    double def =
        sharedAttribute ? sharedAttribute->getAttrReal(kAttrDefValue) : getAttrReal(kAttrSimpleDefValue);
    // setSimpleAttrValue expects 0..1 in this mode, so the default is normalized first: 12 in a
    // range of 10 to 20 goes in as 0.2 and is written as 12.
    if (isSimpleAttr) {
        const double span = simpleMax - simpleMin;
        def = span == 0.0 ? 0.0 : std::clamp((def - simpleMin) / span, 0.0, 1.0);
    }
    CError::printAndDelete(setSimpleAttrValue(def));
}

// Replaces the current group's elements with those of the other group as one undo step of its own.
// Whole groups are copied, so elementOffset is not applied.
void CUIParam::copyFromGroup(int32_t group) {
    if (group == currentGroup || !bridge || !updateActive() || !recordFits()) return;
    bridge->beginChange(currentGroup, 0, kNoChannelId, nullptr, false);
    const int32_t n = bridge->getElementCount(group);
    CArray<double> records;
    records.setCountZeroed(n * kRecordValues);
    // Element e fills the kRecordValues doubles starting at e * kRecordValues, the flat layout
    // setNormValuesRange reads.
    for (int32_t e = 0; e < n; ++e) bridge->getNormValues(group, e, records.data + e * kRecordValues);
    bridge->setNormValuesRange(currentGroup, 0, n, records.data, true);
    bridge->submitUndo();
}

// The mirror of copyFromGroup: the change is opened on the target group, since that is the one
// written.
void CUIParam::copyToGroup(int32_t group) {
    if (group == currentGroup || !bridge || !updateActive() || !recordFits()) return;
    bridge->beginChange(group, 0, kNoChannelId, nullptr, false);
    const int32_t n = bridge->getElementCount(currentGroup);
    CArray<double> records;
    records.setCountZeroed(n * kRecordValues);
    for (int32_t e = 0; e < n; ++e) bridge->getNormValues(currentGroup, e, records.data + e * kRecordValues);
    bridge->setNormValuesRange(group, 0, n, records.data, true);
    bridge->submitUndo();
}

// --- Edit group -----------------------------------------------------------------------------------

CUIParamEditGroup::~CUIParamEditGroup() {
    clearNames();
}

// The map holds plain pointers to arrays made in endEdit, so they must be deleted before the nodes
// go.
void CUIParamEditGroup::clearNames() {
    for (auto& node : changedNames) delete node.value;
    changedNames.clear();
}

// Leaves exactly one entry held, or kNoChannelId without a client. The entry is created untitled;
// its title is supplied when it is submitted.
uint32_t CUIParamEditGroup::openEntry(uint8_t mergeFlag) {
    if (!interfaceClient) return undoId = kNoChannelId;
    // An entry still held would stay open on the audio side for good: remove it first.
    if (undoId != kNoChannelId) interfaceClient->removeUndoData(undoId);
    undoId = interfaceClient->createUndoData(CString(), mergeFlag, kNoChannelId);
    return undoId;
}

void CUIParamEditGroup::setInterfaceClient(CParamInterfaceClient* client) {
    interfaceClient = client;
    // The old id came from the previous client. Clearing it keeps openEntry from asking the new
    // client to remove an entry it did not create.
    undoId = kNoChannelId;
    openEntry(0);
}

// Ignores a parameter without a usable bridge and one already in the group. The bridge is given
// the id held at this moment, so the entry should be open before members are added.
void CUIParamEditGroup::addParam(CUIParam* param) {
    CParamBridge* bridge = param ? param->getBridge() : nullptr;
    if (!bridge || !bridge->getInfo()) return;
    for (CUIParam* member : members)
        if (member == param) return;
    members.add(param);
    if (!bridge->isSingleGroup()) allSingleGroup = false;
    bridge->setUndoId(undoId);
}

// Takes the shared id back from the bridges before dropping the members, so later edits of those
// parameters do not carry it. allSingleGroup returns to true, the starting value for an empty
// group.
void CUIParamEditGroup::forgetMembers() {
    for (CUIParam* member : members)
        if (CParamBridge* bridge = member->getBridge()) bridge->setUndoId(kNoChannelId);
    members.clearCount();
    allSingleGroup = true;
}

// The order is fixed: names are gathered while the members are still known, the entry is submitted
// with a title built from them, and then the members are released and a fresh entry is opened.
void CUIParamEditGroup::endEdit(const CString& title) {
    clearNames();
    if (undoId != kNoChannelId) {
        const auto* client = dynamic_cast<const CAudioInterfaceClient*>(interfaceClient);
        for (CUIParam* member : members) {
            CParamBridge* bridge = member->getBridge();
            if (!bridge || !bridge->isChanged() || !bridge->getInfo()) continue;
            // Names are collected per group, and a visual name is listed once in a group even if
            // several members share it.
            const CString key = formatGroupName(client, member->getCurrentGroup());
            auto* node = changedNames.findOrInsert(key);
            if (!node->value) node->value = new CArray<CString*>();
            const CString& name = bridge->getInfo()->visualName;
            bool present = false;
            for (const CString* s : *node->value) present = present || *s == name;
            if (!present) node->value->add(name);
        }
        submitUndo(title);
        // Must be cleared before openEntry below, which would otherwise remove the entry just
        // submitted.
        undoId = kNoChannelId;
    }
    forgetMembers();
    openEntry(0);
}

void CUIParamEditGroup::submitUndo(const CString& title) {
    if (!interfaceClient || undoId == kNoChannelId) return;
    // Nothing changed, so the entry is removed and no empty undo step is left behind.
    if (changedNames.size() == 0) {
        interfaceClient->removeUndoData(undoId);
    } else {
        interfaceClient->submitUndoData(undoId, buildTitle(title));
    }
}

// Uses the first group's names. With title "Paste" and the single name "Gain" the result is "Gain"
// plus kTitleChange; with two names "Paste" stays, and an empty title falls back to the first
// name. If a member has several groups, each changed group is appended in parentheses.
CString CUIParamEditGroup::buildTitle(const CString& title) const {
    CString result = title;
    const auto* first = changedNames.first();
    const CArray<CString*>* names = first ? first->value : nullptr;
    if (names && names->size() >= 1 && (title.isEmpty() || names->size() == 1))
        result = *(*names)[0] + kTitleChange;
    if (!allSingleGroup)
        for (const auto& node : changedNames) result += " (" + node.key + ")";
    return result;
}

// Finishes the previous edit, which leaves a new entry with merge flag 0; openEntry then removes
// that one and holds one with flag 1 instead.
void CUIParamEditGroup::beginEdit() {
    endEdit(CString());
    openEntry(1);
}

uint32_t CUIParamEditGroup::createUndoEntry(uint8_t mergeFlag) {
    return openEntry(mergeFlag);
}

// Releases the members but keeps the held undo entry, unlike restart.
void CUIParamEditGroup::clear() {
    forgetMembers();
}

// The names are cleared first, so submitUndo finds none and removes the held entry rather than
// submitting it. The group then starts empty with a new entry, whose id is returned.
uint32_t CUIParamEditGroup::restart() {
    clearNames();
    if (undoId != kNoChannelId) {
        submitUndo(CString());
        undoId = kNoChannelId;
    }
    forgetMembers();
    return openEntry(0);
}

} // namespace qel
