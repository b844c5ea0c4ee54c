/*
 * Holds a local copy of one parameter's description and values, and turns edits into updates for
 * the interface client. Incoming data arrives through onParamInfoUpdate and then onParamUpdate,
 * which drops anything whose format does not match the current description. Value edits all meet
 * in setValues, which fills gaps, limits the numbers, sends the update and can apply it locally
 * through the same onParamUpdate. An edit is undoable as a unit when beginChange or setUndoId
 * comes before the writes and submitUndo after them, because undoId is shared by all of these
 * calls.
 */
#include "UI/CParamBridge.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CConsole.h"
#include "Core/CStartup.h"
#include "UI/CVizExchange.h"
#include "UI/EventParams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qel {

namespace {

// Filled by the load step registered below, so paramBridgeEmptyBytes may be called only once that
// step has run.
const CArray<uint8_t>* gEmptyBytes = nullptr;

// Values a change keeps on the stack; more take a pool block.
constexpr int32_t kInlineValues = 8;

// A value buffer of n doubles: inline up to kInlineValues, else a pool block.
struct TValueBuffer {
    // Eight values stay inline and nine go to the heap array; two elements of four values just
    // fit. The member initialisers have already pointed data at inlineValues when this body runs.
    // Because data may point into the object itself, a buffer must not be copied.
    explicit TValueBuffer(int32_t n) {
        if (n > kInlineValues) {
            heap.allocate(n);
            heap.count = n;
            data = heap.data;
        }
        for (int32_t i = 0; i < n; ++i) data[i] = 0.0;
    }
    double inlineValues[kInlineValues] = {};
    CArray<double> heap;
    double* data = inlineValues;
};

} // namespace

QEL_LOAD_OBJECT(emptyByteArrayAction, kStepEmptyByteArray, gEmptyBytes);

const CArray<uint8_t>& paramBridgeEmptyBytes() {
    return *gEmptyBytes;
}

// Only the description is freed here. Unlistening and dropping the undo entry need a client that
// still resolves, so releaseLinks does that earlier.
CParamBridge::~CParamBridge() {
    delete info;
}

void CParamBridge::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrParam, attrParam_binding);
    info->bindEvent(kEventReset, onReset_binding);
}

CError* CParamBridge::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrInterfaceClient));
    interfaceClient.required = true;
    return nullptr;
}

void CParamBridge::releaseLinks() {
    // Cleared before resolving, since a client that has already gone is acceptable at this point
    // and is covered by the null test.
    interfaceClient.required = false;
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) {
        if (listenerId != kNoChannelId) client->unlistenParam(listenerId);
        if (undoId != kNoChannelId) client->removeUndoData(undoId);
    }
    // Both ids are reset even without a client, so a second call finds nothing left to release.
    listenerId = kNoChannelId;
    undoId = kNoChannelId;
    CObject::releaseLinks();
}

CError* CParamBridge::attrParam(CAttrValue* value) {
    const CString text = value ? value->getString() : CString();
    CAudioInterfaceClient* client = interfaceClient.resolve();
    // The old subscription ends before a new one starts, and its description goes with it. Until
    // the new parameter's description arrives, info is null and reads and writes take their early
    // exits.
    if (listenerId != kNoChannelId) {
        if (client) client->unlistenParam(listenerId);
        listenerId = kNoChannelId;
        delete info;
        info = nullptr;
    }
    if (!text.isEmpty() && client) listenerId = client->listenParam(text, this);
    return nullptr;
}

// Translates a reset event into a resetParam call. A missing flag counts as false.
CError* CParamBridge::onReset(CEventParams* params) {
    if (!info) return nullptr;
    int32_t group = 0, element = 0;
    readEventInt(params, kParamGroup, group);
    readEventInt(params, kParamElement, element);
    uint32_t undo = kNoChannelId;
    if (const auto* node = params ? params->findC(kParamUndoId) : nullptr) {
        bool ok = false;
        const int32_t id = node->value.getString().toInt(-1, &ok);
        // An undo id that does not parse leaves kNoChannelId in place, so resetParam goes on to
        // look at the create-undo flag instead.
        if (ok) undo = uint32_t(id);
    }
    const auto flag = [&](const char* name) {
        const auto* node = params ? params->findC(name) : nullptr;
        return node && node->value.getBool();
    };
    resetParam(uint32_t(group), uint32_t(element), undo, flag(kParamDoCreateUndo),
               flag(kParamUseFirstElement));
    return nullptr;
}

// --- Listening ------------------------------------------------------------------------------------

CError* CParamBridge::onParamInfoUpdate(CInputStream& stream) {
    // The stream starts with a presence word. Zero means there is no description, and the stored
    // values are cleared too because their layout cannot be read without one.
    uint32_t hasInfo = 0;
    QEL_TRY_IN(getFullName(), stream.readUInt32(&hasInfo));
    if (!hasInfo) {
        delete info;
        info = nullptr;
        values.clear();
        return nullptr;
    }
    QEL_TRY_IN(getFullName(), CAudioParamInfo::loadNew(info, stream));
    return nullptr;
}

void CParamBridge::onParamUpdate(const CAudioParamUpdate& update) {
    // Values laid out for another format would be split at the wrong element size, so such an
    // update is dropped whole and posts no event.
    if (!info || !(update.format == info->getFormat())) return;
    // Applied before the event is posted, so that handlers reading the bridge already see the new
    // values.
    values.applyUpdate(update);
    CEventParams params;
    params.findOrInsertC(kParamGroup)->value.setInt(update.group);
    params.findOrInsertC(kParamElementOffset)->value.setInt(update.firstElement);
    params.findOrInsertC(kParamElementCount)->value.setInt(update.elementCount);
    params.findOrInsertC(kParamIsReplacing)->value.setInt(update.replaceWholeGroup ? 1 : 0);
    CError::printAndDelete(postEvent(CString(kEventParamChange), &params, false));
}

// --- Reading --------------------------------------------------------------------------------------

bool CParamBridge::checkRecordFits() const {
    // No description counts as fitting; callers test info themselves. A size of 4 passes, while 5
    // prints the line and returns false.
    if (!info || info->elementSize <= kRecordValues) return true;
    char line[512];
    const std::string name = getFullName().toStdString();
    std::snprintf(line, sizeof line, kErrRecordTooSmall, name.c_str(), int(info->elementSize));
    writeConsole(line);
    return false;
}

// Each value index within an element has its own converter. The conversion functions below rely on
// the null returned here for a missing description or an index out of range, and answer 0.0 or an
// empty text.
CAudioParamConverter* CParamBridge::converterOf(int32_t index) const {
    if (!info || index < 0 || index >= info->converters.size()) return nullptr;
    return info->converters[index];
}

// Defaults stored with the values win over those in the description. The array holds one row per
// element: with 6 numbers and an element size of 2 there are 3 rows, so element 1 starts at offset
// 2, while element 5 or a negative element falls back to the first row. Null means there is not
// even one full row.
const double* CParamBridge::defaultsOf(int32_t element) const {
    if (!info || info->elementSize <= 0) return nullptr;
    const CArray<double>& row =
        values.defaultValues.size() > 0 ? values.defaultValues : info->defaults.defaultValues;
    const int32_t es = info->elementSize;
    if (row.size() < es) return nullptr;
    if (element >= 0 && element < row.size() / es) return row.data + int64_t(element) * es;
    return row.data;
}

// The result points into the local storage rather than to a copy, so it should be read before
// another update is applied.
const double* CParamBridge::storedElement(int32_t group, int32_t element) const {
    if (!info || !values.hasFormat) return nullptr;
    const int32_t g = effectiveGroup(group);
    if (g < 0 || g >= values.getGroupCount() || element < 0 || element >= values.getElementCount(g))
        return nullptr;
    return values.getValues(g) + int64_t(element) * info->elementSize;
}

int32_t CParamBridge::getElementCount(int32_t group) const {
    if (!info) return 0;
    const int32_t g = effectiveGroup(group);
    if (g < 0 || g >= values.getGroupCount()) return 0;
    return values.getElementCount(g);
}

// Writes a whole element, so out needs room for the element size even when the caller wants one
// value. Without a description it returns 0 and leaves out untouched. Otherwise stored values are
// used first, then defaults, then zeros.
int32_t CParamBridge::getRealValues(int32_t group, int32_t element, double* out) const {
    if (!info) return 0;
    const int32_t es = info->elementSize;
    const double* source = storedElement(group, element);
    if (!source) source = defaultsOf(element);
    for (int32_t k = 0; k < es; ++k) out[k] = source ? source[k] : 0.0;
    return es;
}

int32_t CParamBridge::getNormValues(int32_t group, int32_t element, double* out) const {
    const int32_t es = getRealValues(group, element, out);
    // Converted in place; each slot depends only on its own real value.
    for (int32_t k = 0; k < es; ++k) out[k] = realToNorm(k, out[k]);
    return es;
}

double CParamBridge::getDefaultValue(int32_t element, int32_t index) const {
    if (!info || index < 0 || index >= info->elementSize) return 0.0;
    const double* row = defaultsOf(element);
    return row ? row[index] : 0.0;
}

double CParamBridge::getDefaultNormValue(int32_t element, int32_t index) const {
    if (!info) return 0.5;
    return realToNorm(index, getDefaultValue(element, index));
}

void CParamBridge::getValueText(int32_t group, int32_t element, int32_t index, CString& out,
                                int32_t mode) const {
    out = CString();
    if (!info || index < 0 || index >= info->elementSize) return;
    // The buffer takes the full element because getRealValues writes all of it; only the requested
    // index is turned into text.
    TValueBuffer buffer(info->elementSize);
    getRealValues(group, element, buffer.data);
    realToText(out, index, mode, buffer.data[index]);
}

const CArray<uint8_t>& CParamBridge::getDataItem(int32_t group, int32_t element, int32_t index) const {
    if (!info || index < 0 || index >= info->elementSize) return paramBridgeEmptyBytes();
    TValueBuffer buffer(info->elementSize);
    getRealValues(group, element, buffer.data);
    const double v = buffer.data[index];
    // Outside values: only a finite index of an item the table holds names an item.
    if (!std::isfinite(v)) return paramBridgeEmptyBytes();
    // The stored number is an index into the item table, rounded to the nearest whole: 2.4 names
    // item 2. The range is tested while the value is still a double, because converting one that
    // does not fit an int32_t is undefined.
    const double rounded = roundHalfAway(v);
    if (rounded < 0.0 || rounded > double(INT32_MAX)) return paramBridgeEmptyBytes();
    const int32_t item = int32_t(rounded);
    if (!values.dataItems.contains(item)) return paramBridgeEmptyBytes();
    return values.dataItems.getRaw(item);
}

// --- Conversions ----------------------------------------------------------------------------------

double CParamBridge::normToReal(int32_t index, double norm) const {
    const CAudioParamConverter* c = converterOf(index);
    return c ? c->normToReal(*info, index, norm) : 0.0;
}

double CParamBridge::realToNorm(int32_t index, double real) const {
    const CAudioParamConverter* c = converterOf(index);
    return c ? c->realToNorm(*info, index, real) : 0.0;
}

double CParamBridge::normToDisplay(int32_t index, double norm) const {
    const CAudioParamConverter* c = converterOf(index);
    return c ? c->normToDisplay(*info, index, norm) : 0.0;
}

double CParamBridge::displayToNorm(int32_t index, double display) const {
    const CAudioParamConverter* c = converterOf(index);
    return c ? c->displayToNorm(*info, index, display) : 0.0;
}

double CParamBridge::textToReal(const CString& text, int32_t index, bool* ok) const {
    const CAudioParamConverter* c = converterOf(index);
    if (!c) {
        if (ok) *ok = false;
        return 0.0;
    }
    return c->textToReal(*info, index, text, ok);
}

void CParamBridge::realToText(CString& out, int32_t index, int32_t mode, double real) const {
    const CAudioParamConverter* c = converterOf(index);
    // A negative mode is raised to 0 before it reaches the converter.
    out = c ? c->realToText(*info, index, values.dataItems, std::max(mode, 0), real) : CString();
}

void CParamBridge::normToText(CString& out, int32_t index, int32_t mode, double norm) const {
    realToText(out, index, mode, normToReal(index, norm));
}

// --- Writing --------------------------------------------------------------------------------------

void CParamBridge::pollNow() {
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (client && client->getConnector()) CError::printAndDelete(client->getConnector()->pollBaseData());
}

// The common path for value edits. given holds count elements packed at the element size, with no
// padding between them. With echo false the update is only sent, and the local values wait for the
// client's answer.
void CParamBridge::setValues(int32_t group, int32_t firstElement, int32_t count, const double* given,
                             bool isReplacing, bool echo) {
    if (!info) return;
    // Mapped before the sign test, so a single-group parameter accepts even group -1, as group 0.
    group = effectiveGroup(group);
    // Outside values: a negative group, element or count writes nothing.
    if (group < 0 || firstElement < 0 || count < 0 || info->elementSize <= 0) return;
    // Set for the caller to read through isChanged; it records the attempt, whether or not a
    // client resolves below.
    changed = true;
    const int32_t es = info->elementSize;
    const int32_t current = group < values.getGroupCount() ? values.getElementCount(group) : 0;
    CAudioParamUpdate update;
    update.group = group;
    update.replaceWholeGroup = isReplacing ? 1 : 0;
    update.format = info->getFormat();
    update.dataItems = &values.dataItems;
    int32_t gap = 0;
    // Writing past the end must not leave a hole. With 2 elements present and a write of 1 element
    // at position 5, the update starts at 2 with a gap of 3 and carries 4 elements: defaults for
    // 2, 3 and 4, then the given one.
    if (firstElement <= current) {
        update.firstElement = firstElement;
        update.elementCount = count;
    } else {
        update.firstElement = current;
        gap = firstElement - current;
        update.elementCount = count + gap;
    }
    TValueBuffer buffer(update.elementCount * es);
    for (int32_t e = 0; e < gap; ++e) {
        const double* row = defaultsOf(current + e);
        for (int32_t k = 0; k < es; ++k) buffer.data[e * es + k] = row ? row[k] : 0.0;
    }
    for (int32_t e = 0; e < count; ++e) {
        for (int32_t k = 0; k < es; ++k) {
            double v = given[e * es + k];
            if (k < info->minValues.size() && k < info->maxValues.size()) {
                // The limits may be listed in descending order, and std::clamp requires lo not to
                // exceed hi, so they are sorted first. With limits 10 and 0, a value of 12 becomes
                // 10.
                const double lo = std::min(info->minValues[k], info->maxValues[k]);
                const double hi = std::max(info->minValues[k], info->maxValues[k]);
                // A value that is no number takes the element's default.
                if (std::isnan(v)) v = getDefaultValue(firstElement + e, k);
                v = std::clamp(v, lo, hi);
            }
            buffer.data[(gap + e) * es + k] = v;
        }
    }
    update.values = buffer.data;
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->changeParam(listenerId, update, undoId);
    if (echo) {
        // Only formats with items need the copied table; plain numbers skip that cost.
        if (info->getFormat().hasItems()) {
            // The local copy takes its items from a copy of the table, not from itself.
            CAudioParamData items;
            items.assign(values.dataItems);
            update.dataItems = &items;
            onParamUpdate(update);
        } else {
            onParamUpdate(update);
        }
    }
    pollNow();
}

void CParamBridge::setRealValues(int32_t group, int32_t element, const double* given) {
    setValues(group, element, 1, given, false, true);
}

void CParamBridge::setNormValues(int32_t group, int32_t element, const double* norm) {
    if (!info) return;
    const int32_t es = info->elementSize;
    TValueBuffer buffer(es);
    // Limited to 0..1 before conversion, so 1.2 is converted as 1.0. setValues then applies the
    // real limits as well.
    for (int32_t k = 0; k < es; ++k) buffer.data[k] = normToReal(k, std::clamp(norm[k], 0.0, 1.0));
    setRealValues(group, element, buffer.data);
}

// Records are read four slots apart, but the buffer is packed at the element size. With a size of
// 2, the first value of element 1 comes from records[4] and goes to buffer position 2; the unused
// slots of a record are skipped.
void CParamBridge::setNormValuesRange(int32_t group, int32_t firstElement, int32_t count,
                                      const double* records, bool isReplacing) {
    if (!info || count < 0 || !checkRecordFits()) return;
    const int32_t es = info->elementSize;
    TValueBuffer buffer(count * es);
    for (int32_t e = 0; e < count; ++e)
        for (int32_t k = 0; k < es; ++k)
            buffer.data[e * es + k] = normToReal(k, std::clamp(records[e * kRecordValues + k], 0.0, 1.0));
    setValues(group, firstElement, count, buffer.data, isReplacing, true);
}

void CParamBridge::setTextValue(int32_t group, int32_t element, int32_t index, const CString& text) {
    if (!info) return;
    const int32_t g = effectiveGroup(group);
    if (g < 0 || element < 0 || index < 0 || index >= info->elementSize) return;
    double value = 0.0;
    // For data type 1 the text goes into the item table and its index becomes the value. For type
    // 0 it is parsed as a number, and text that fails to parse changes nothing. Other types ignore
    // text.
    if (info->dataType == 1) {
        value = values.dataItems.addString(text);
    } else if (info->dataType == 0) {
        bool ok = false;
        value = textToReal(text, index, &ok);
        if (!ok) return;
    } else {
        return;
    }
    // setValues replaces whole elements, so the current ones are read first and only the edited
    // index is overwritten. For an element not stored yet, the others start from the defaults.
    TValueBuffer buffer(info->elementSize);
    getRealValues(g, element, buffer.data);
    buffer.data[index] = value;
    setValues(g, element, 1, buffer.data, false, true);
}

void CParamBridge::setRawValue(int32_t group, int32_t element, int32_t index, const CArray<uint8_t>& bytes) {
    // Bytes are accepted for data type 2 only. As with text, the table index is what gets stored
    // as the value.
    if (!info || info->dataType != 2) return;
    const int32_t g = effectiveGroup(group);
    if (g < 0 || element < 0 || index < 0 || index >= info->elementSize) return;
    TValueBuffer buffer(info->elementSize);
    getRealValues(g, element, buffer.data);
    buffer.data[index] = values.dataItems.addRawCopy(bytes);
    setValues(g, element, 1, buffer.data, false, true);
}

// Copies one group over another as a whole-group replacement. A source that does not exist sends
// zero elements, which asks for an empty target. The update goes only to the client, under the
// undo id passed in rather than the held one, and is not applied locally here. A single-group
// parameter has no second group to copy to.
void CParamBridge::changeParam(int32_t sourceGroup, int32_t targetGroup, uint32_t undo) {
    if (!info || info->isSingleGroup || targetGroup < 0) return;
    const bool exists = sourceGroup >= 0 && sourceGroup < values.getGroupCount();
    CAudioParamUpdate update;
    update.group = targetGroup;
    update.firstElement = 0;
    update.elementCount = exists ? values.getElementCount(sourceGroup) : 0;
    update.replaceWholeGroup = 1;
    update.format = info->getFormat();
    update.values = exists ? values.getValues(sourceGroup) : nullptr;
    update.dataItems = &values.dataItems;
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->changeParam(listenerId, update, undo);
}

CString CParamBridge::groupTitle(int32_t group, const CArray<int32_t>* groups) {
    const CAudioInterfaceClient* client = interfaceClient.resolve();
    // Without a list the title names the one group; a list of three gives three names separated by
    // commas.
    if (!groups || groups->size() == 0) return formatGroupName(client, group);
    CString text;
    for (int32_t i = 0; i < groups->size(); ++i) {
        if (i) text += ", ";
        text += formatGroupName(client, (*groups)[i]);
    }
    return text;
}

// Opens the undo entry that later setValues calls attach to through undoId. With skip set, an
// entry already held stays open and only the changed mark is cleared.
void CParamBridge::beginChange(int32_t group, uint8_t mergeFlag, uint32_t mergeKey,
                               const CArray<int32_t>* groups, bool skip) {
    if (!info) return;
    if (skip) {
        changed = false;
        return;
    }
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!client) return;
    // At most one entry is held at a time, so an earlier one that was never submitted is removed
    // before its id is overwritten.
    if (undoId != kNoChannelId) client->removeUndoData(undoId);
    CString title = info->visualName + kTitleChange;
    if (!info->isSingleGroup) title += " (" + groupTitle(group, groups) + ")";
    undoId = client->createUndoData(title, mergeFlag, mergeKey);
    changed = false;
}

void CParamBridge::setUndoId(uint32_t id) {
    if (id == undoId) return;
    // Passing kNoChannelId only lets go of the held id without removing its entry, which suits an
    // entry now owned elsewhere. Passing another id removes the held entry first.
    if (id == kNoChannelId) {
        undoId = kNoChannelId;
        return;
    }
    if (!info) return;
    if (undoId != kNoChannelId) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve()) client->removeUndoData(undoId);
    }
    undoId = id;
    changed = false;
}

void CParamBridge::submitUndo() {
    if (undoId == kNoChannelId) return;
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) client->submitUndoData(undoId, CString());
    // Forgotten even when no client resolves, so a later beginChange or releaseLinks will not
    // remove an entry that was already submitted.
    undoId = kNoChannelId;
}

// Chooses the undo entry in order: the id passed in, then the held one if createUndo is set, then
// a fresh one made for this reset alone. Without either an id or createUndo, the reset is sent
// with no undo entry. The local values are not touched here.
void CParamBridge::resetParam(uint32_t group, uint32_t element, uint32_t undo, bool createUndo,
                              bool useFirstElement) {
    if (!info) return;
    // Outside values: a negative group other than "every group" resets nothing.
    if (group != kNoChannelId && int32_t(group) < 0) return;
    // The "every group" marker must bypass the mapping; otherwise a single-group parameter would
    // turn it into group 0.
    if (group != kNoChannelId) group = uint32_t(effectiveGroup(int32_t(group)));
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!client) return;
    const uint32_t flag = useFirstElement ? 1 : 0;
    if (undo != kNoChannelId) {
        client->resetParam(listenerId, group, element, undo, flag);
    } else if (createUndo) {
        if (undoId == kNoChannelId) {
            CString title = info->visualName + kTitleReset;
            if (group != kNoChannelId && !info->isSingleGroup)
                title += " (" + formatGroupName(client, int32_t(group)) + ")";
            // This entry is created, used and submitted at once, so undoId stays unset and no
            // submitUndo call is needed.
            const uint32_t own = client->createUndoData(title, 0, kNoChannelId);
            client->resetParam(listenerId, group, element, own, flag);
            client->submitUndoData(own, CString());
        } else {
            // The reset joins the edit in progress, so it is marked as a change and stays open
            // until submitUndo.
            changed = true;
            client->resetParam(listenerId, group, element, undoId, flag);
        }
    } else {
        client->resetParam(listenerId, group, element, kNoChannelId, flag);
    }
}

} // namespace qel
