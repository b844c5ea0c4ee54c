/*
 * Holds the named colours of the editor, resolves a name to a ramp, and keeps the scheme in a
 * parameter and the built ramps in a cache. init loads the cache, initChilds applies the stored
 * scheme, and detachFromParent saves the cache if a colour was rebuilt. Data flows both ways: a
 * parameter change runs applyPaletteData, while a colour change reaches writePaletteData through
 * onColorChanged. The applying flag breaks that circle, so applying a scheme does not write it
 * back.
 */
#include "UI/CDynamicPalette.h"

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CStartup.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/Clock.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qel {

// The entry with the empty tag and null functions closes the table.
const CCreatorEntry paletteCreatorTable[] = {
    {CDynamicPalette::kTag, CDynamicPalette::create, CDynamicPalette::initClassInfo},
    {CDynamicColor::kTag, CDynamicColor::create, CDynamicColor::initClassInfo},
    {CColorSwatch::kTag, CColorSwatch::create, CObject::initClassInfo},
    {"", nullptr, nullptr}};

// --- Colour data map --------------------------------------------------------------------------------

CColorDataMap::~CColorDataMap() {
    deleteAll();
}

// The map holds bare pointers, so the records are deleted while the nodes still lead to them, and
// the nodes go afterwards.
void CColorDataMap::deleteAll() {
    for (auto& node : *this) delete node.value;
    clear();
}

// A record of the wanted shape is handed back with its inputs and ramps, which is how cached ramps
// get reused. Asking for five steps with a hover ramp when the record has five without deletes it
// and gives a blank one, which the next update fills. The map keeps ownership, and a pointer got
// earlier for the name is dead after such a change of shape.
CDynamicColorData* CColorDataMap::registerShape(const CString& colorName, int32_t stepCount, bool hoverable) {
    auto* node = findOrInsert(colorName);
    CDynamicColorData* record = node->value;
    if (!record || record->getStepCount() != stepCount || record->hasHoverRamp() != hoverable) {
        delete record;
        node->value = new CDynamicColorData(stepCount, hoverable);
    }
    return node->value;
}

// --- Formats ------------------------------------------------------------------------------------------

CError* CDynamicPalette::readCacheRecords(CInputStream* in, CColorDataMap& map, bool* ignored) {
    *ignored = false;
    uint32_t version = 0;
    QEL_TRY(in->readUInt32(&version));
    // Another version is no error: the map stays untouched, and the caller learns of it through
    // the flag alone.
    if (version != kCacheVersion) {
        *ignored = true;
        return nullptr;
    }
    uint32_t count = 0;
    QEL_TRY(in->readUInt32(&count));
    for (uint32_t i = 0; i < count; ++i) {
        CString colorName;
        QEL_TRY(in->readString(colorName));
        // The shape 0, false is a placeholder; read brings the step count and hover ramp from the
        // stream. If a name occurs twice, the later record wins.
        CDynamicColorData* record = map.registerShape(colorName, 0, false);
        // When this fails, the name stays in the map with a record that was not filled, so the
        // caller has to discard the map's contents, as readCache does.
        QEL_TRY(record->read(in));
    }
    return nullptr;
}

// Every node must have a record, since the value is used without a null test; registerShape leaves
// none empty.
CError* CDynamicPalette::writeCacheRecords(COutputStream* out, const CColorDataMap& map) {
    QEL_TRY(out->writeUInt32(kCacheVersion));
    QEL_TRY(out->writeUInt32(uint32_t(map.size())));
    for (const auto& node : map) {
        QEL_TRY(out->writeString(node.key));
        QEL_TRY(node.value->write(out));
    }
    return nullptr;
}

// On an error the record may be partly filled: the tones are assigned after the last read and are
// still -1 then. The caller has to test the name before using the numbers.
CError* CDynamicPalette::readPaletteRecord(CInputStream* in, TPaletteRecord& record) {
    QEL_TRY(in->readString(record.name));
    if (record.name.isEmpty()) return nullptr;
    uint32_t t1 = 0, t2 = 0, t3 = 0;
    QEL_TRY(in->readDouble(&record.brightness));
    QEL_TRY(in->readDouble(&record.contrast));
    QEL_TRY(in->readDouble(&record.opacity));
    QEL_TRY(in->readUInt32(&t1));
    QEL_TRY(in->readUInt32(&t2));
    QEL_TRY(in->readUInt32(&t3));
    // The cast keeps the bits, so a stored 0xFFFFFFFF comes back as -1, the value for no tone.
    record.tone = int32_t(t1);
    record.tone2 = int32_t(t2);
    record.tone3 = int32_t(t3);
    return nullptr;
}

// The name must not be empty, because readPaletteRecord takes an empty name for the end of the
// data and would leave these numbers unread.
CError* CDynamicPalette::writePaletteRecord(COutputStream* out, const TPaletteRecord& record) {
    QEL_TRY(out->writeString(record.name));
    QEL_TRY(out->writeDouble(record.brightness));
    QEL_TRY(out->writeDouble(record.contrast));
    QEL_TRY(out->writeDouble(record.opacity));
    QEL_TRY(out->writeUInt32(uint32_t(record.tone)));
    QEL_TRY(out->writeUInt32(uint32_t(record.tone2)));
    QEL_TRY(out->writeUInt32(uint32_t(record.tone3)));
    return nullptr;
}

// --- Palette --------------------------------------------------------------------------------------------

CDynamicPalette::CDynamicPalette() {
    fallbackRamp.opacity = 1.0;
}

CDynamicPalette::~CDynamicPalette() = default;

void CDynamicPalette::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
}

void CDynamicPalette::logLine(const CString& text) {
    CString line = text;
    if (!getFullName().isEmpty()) line += CString(kTextNameSeparator) + getFullName();
    writeConsole(line.toStdString().c_str());
}

// The format must take exactly two doubles, the duration and the time since process start. Text
// beyond 127 characters is cut.
void CDynamicPalette::logTime(const char* format, double seconds) {
    // The clock values are subtracted as integers, which keeps full precision, and then scaled
    // from nanoseconds: 250000000 becomes 0.25 s.
    const double sinceStart = double(plat::monotonicRawNs() - processStartTime()) * 1e-9;
    char text[128];
    std::snprintf(text, sizeof text, format, seconds, sinceStart);
    logLine(CString(text));
}

CError* CDynamicPalette::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    const uint64_t start = plat::monotonicRawNs();
    cacheDirty = false;
    applying = false;
    // Comes after cacheDirty is cleared, since a damaged cache sets it again. It also has to
    // precede the registration of colour data: loading a name that is already registered can
    // delete the record its colour holds.
    QEL_TRY_IN(getFullName(), readCache());
    paletteParamIndex = registerUIParam(CString(kParamPathPalette), true);
    logTime(kTextInitTime1, double(plat::monotonicRawNs() - start) * 1e-9);
    fallbackRamp.buildRamp(kFallbackGrey, kFallbackGrey, kFallbackGrey, 0.5, 1.0, 0.0);
    return nullptr;
}

CError* CDynamicPalette::initChilds() {
    // The children come first because applyPaletteData reaches only the colours entered in
    // colorMap, and fillColorList searches for the list object and walks the children.
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    const uint64_t start = plat::monotonicRawNs();
    // Damaged stored data must not keep the editor shut: what it held is applied, the rest takes
    // defaults, and the error is logged.
    if (CError* error = applyPaletteData()) {
        CString text;
        CError::toString(error, text, false);
        logLine(CString(kTextPaletteDataDamaged) + text);
    }
    QEL_TRY_IN(getFullName(), fillColorList());
    logTime(kTextInitTime2, double(plat::monotonicRawNs() - start) * 1e-9);
    return nullptr;
}

void CDynamicPalette::detachFromParent() {
    // Saved before the base class detaches the palette, as the log line and the stored item still
    // refer to it in its place. This method returns nothing, so an error can only be printed.
    CError::printAndDelete(writeCache());
    CObject::detachFromParent();
}

CDynamicColorData* CDynamicPalette::registerColorData(const CString& colorName, int32_t stepCount,
                                                      bool hoverable) {
    return colorDataMap.registerShape(colorName, stepCount, hoverable);
}

// The maps refer to the colour without owning it, so it has to be unregistered before it is
// deleted. A name that is already taken passes to the new colour without a message.
void CDynamicPalette::registerColorObject(CDynamicColor* color, const CString& colorName,
                                          const CString& hoverColorName) {
    colorMap.findOrInsert(colorName)->value = color;
    if (!hoverColorName.isEmpty()) hoverColorMap.findOrInsert(hoverColorName)->value = color;
}

void CDynamicPalette::unregisterColorObject(CDynamicColor* color) {
    // Entries are matched by object, not by name, so a name that another colour has taken over
    // stays. The names are gathered first because removing one during the walk would change the
    // map under its iterator.
    for (auto* map : {&colorMap, &hoverColorMap}) {
        CArray<CString*> names;
        for (const auto& node : *map)
            if (node.value == color) names.add(node.key);
        for (const CString* n : names) map->remove(*n);
    }
}

CColor* CDynamicPalette::getColor(const CString& colorName, double position) {
    CColor* ramp = nullptr;
    bool found = false;
    // A colour's own name wins over an equal hover name.
    if (auto* node = colorMap.find(colorName)) {
        found = true;
        ramp = node->value->getRamp(position);
    } else if (auto* hover = hoverColorMap.find(colorName)) {
        found = true;
        ramp = hover->value->getHoverRamp(position);
    }
    // A known colour without a ramp gets the fallback silently; the console line is for unknown
    // names.
    if (!found || !ramp) {
        if (!found) {
            const std::string shown = colorName.toStdString();
            // The fixed words take 19 characters and the terminator one, so 64 spare bytes leave
            // room for a name of any length.
            std::vector<char> text(shown.size() + 64);
            std::snprintf(text.data(), text.size(), kTextColorNotFound, shown.c_str());
            logLine(CString(text.data()));
        }
        return &fallbackRamp;
    }
    if (!ramp->hasTable()) {
        // Looked up before its first build: flat dark grey until then.
        ramp->buildLinearRamp(0, 0, 0);
        // Entry k starts at byte 4 * k. Three bytes take the grey and the fourth 255, in place of
        // what the linear build put there.
        for (int32_t k = 0; k < CColor::kEntries; ++k) {
            uint8_t* entry = ramp->table + 4 * k;
            entry[0] = entry[1] = entry[2] = kUnbuiltGrey;
            entry[3] = 255;
        }
    }
    return ramp;
}

CError* CDynamicPalette::onColorChanged() {
    // Set before the early return, so ramps rebuilt during loading or while a scheme is applied
    // still reach the cache at teardown.
    cacheDirty = true;
    // While applying, a write would change the very parameter being applied, and applyPaletteData
    // posts one event for all colours at its end.
    if (applying || state < stateLoaded) return nullptr;
    QEL_TRY_IN(getFullName(), writePaletteData());
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventDynamicPaletteUpdated), false));
    return nullptr;
}

CError* CDynamicPalette::onUIParamEntryChange(const TEntryChange& change) {
    // Changes during loading are passed over; initChilds applies the stored data itself.
    if (state < stateLoaded) return nullptr;
    // Damaged data is still applied as far as it goes; its error follows the notification.
    CError* applied = change.slot == paletteParamIndex ? applyPaletteData() : nullptr;
    // Posted for a change in any slot, not just the palette's. Only one error can be returned, so
    // if posting fails, its error goes up and the one from applying is printed.
    if (CError* error = postEvent(CString(kEventPaletteUpdatedFromParam), false)) {
        CError::printAndDelete(applied);
        return QEL_WRAP_IN(error, getFullName());
    }
    if (applied) return QEL_WRAP_IN(applied, getFullName());
    return nullptr;
}

// --- Cache ----------------------------------------------------------------------------------------------

CError* CDynamicPalette::readCache() {
    CArray<uint8_t> bytes;
    appDataLocal()->readData(CString(kCacheName), bytes, kAppDataTypeData, false);
    // No stored item is a normal start: the map stays empty and nothing is logged.
    if (bytes.isEmpty()) return nullptr;
    CMemoryReader reader(bytes.data, bytes.size());
    bool ignored = false;
    if (CError* error = readCacheRecords(&reader, colorDataMap, &ignored)) {
        // Only a speed-up: nothing it gave is kept, the colours are built from their inputs and a good
        // cache is written at teardown.
        CString text;
        CError::toString(error, text, false);
        logLine(CString(kTextCacheDropped) + text);
        // Drops the records read before the error too. No colour may hold a record at this point,
        // since they are deleted.
        colorDataMap.deleteAll();
        cacheDirty = true;
        return nullptr;
    }
    cacheDirty = false;
    return nullptr;
}

CError* CDynamicPalette::writeCache() {
    if (!cacheDirty) return nullptr;
    // Cleared before the attempt, so a failed write is not repeated until another colour is
    // rebuilt.
    cacheDirty = false;
    CWriteSeqBuffer buffer;
    // The cache is put together in memory first, so an error here leaves the stored item as it
    // was.
    if (CError* error = writeCacheRecords(&buffer, colorDataMap)) {
        // A cache that could not be written whole is not stored: the next start builds anew.
        CString text;
        CError::toString(error, text, false);
        logLine(CString(kTextCacheNotWritten) + text);
        return nullptr;
    }
    CArray<uint8_t> bytes;
    buffer.getData(bytes);
    appDataLocal()->writeData(CString(kCacheName), bytes, this, kAppDataTypeData);
    return nullptr;
}

// --- Palette data ---------------------------------------------------------------------------------------

CUIParam* CDynamicPalette::usableParam() {
    // The index is -1 until init has registered the parameter. Callers take null as nothing to do.
    if (paletteParamIndex < 0 || !isUIParamActive()) return nullptr;
    return getSlotParam(paletteParamIndex);
}

// Inputs the colour does not open for editing keep their values. The first error returns at once
// and leaves the inputs after it unset.
CError* CDynamicPalette::setInputs(CDynamicColor* color, double brightness, double contrast, double opacity,
                                   const CString& tone) {
    if (color->isEditableIn(CDynamicColor::featureB))
        QEL_TRY(color->setAttributeDouble(CString(kAttrBrightness), brightness, true));
    if (color->isEditableIn(CDynamicColor::featureC))
        QEL_TRY(color->setAttributeDouble(CString(CDynamicColor::kAttrContrast), contrast, true));
    if (color->isEditableIn(CDynamicColor::featureO))
        QEL_TRY(color->setAttributeDouble(CString(kAttrOpacity), opacity, true));
    if (color->isEditableIn(CDynamicColor::featureT))
        QEL_TRY(color->setAttributeLiteral(CString(CDynamicColor::kAttrTone), tone, true));
    return nullptr;
}

CError* CDynamicPalette::applyPaletteData() {
    CUIParam* param = usableParam();
    const CArray<uint8_t>* item = param ? param->getDataItem(0, 0) : nullptr;
    // Without a usable parameter or stored bytes no colour is touched and no event goes out.
    if (!item || item->isEmpty()) return nullptr;
    // A copy: setting the colours' attributes must not pull the bytes away under the reader.
    CArray<uint8_t> bytes;
    for (uint8_t byte : *item) bytes.add(byte);

    applying = true;
    // Both marks are cleared for every colour before the first record is read. isReady comes back
    // just before a colour's recompute, when its inputs are in place.
    for (auto& node : colorMap) {
        node.value->isReady = false;
        node.value->isSeenInData = false;
    }
    // The first error is kept and reported after every colour is finished: what was read stays, the
    // others take their defaults, and the palette is never left applying.
    CError* firstError = nullptr;
    // Takes over the error it is given: the first is held for the return value, later ones are
    // printed and deleted, and null is ignored.
    auto keep = [&firstError](CError* error) {
        if (!error) return;
        if (firstError) {
            CError::printAndDelete(error);
        } else {
            firstError = error;
        }
    };
    CMemoryReader reader(bytes.data, bytes.size());
    uint32_t version = 0;
    keep(reader.readUInt32(&version));
    // Data of another version is no error; no colour is marked as seen, so the editable ones take
    // their defaults below.
    if (!firstError && version == kPaletteDataVersion) {
        for (;;) {
            TPaletteRecord record;
            if (CError* error = readPaletteRecord(&reader, record)) {
                keep(error);
                break;
            }
            if (record.name.isEmpty()) break;
            auto* node = colorMap.find(record.name);
            // The record of an unknown name has been read in full, so the reader already stands at
            // the next one.
            if (!node) continue;
            CDynamicColor* color = node->value;
            // Marked even if setting the inputs then fails, so the defaults do not overwrite what
            // was set.
            color->isSeenInData = true;
            keep(setInputs(color, record.brightness, record.contrast, record.opacity,
                           formatHexColor(record.tone)));
        }
    }
    for (auto& node : colorMap) {
        CDynamicColor* color = node.value;
        // A colour that is not editable skips the defaults but is still marked ready and
        // recomputed.
        if (!color->isSeenInData && color->isEditable()) {
            CDynamicColor* source = nullptr;
            if (!color->copyDefaultFrom.isEmpty())
                if (auto* from = colorMap.find(color->copyDefaultFrom)) source = from->value;
            if (source) {
                // A source named in the data got its values in the loop above, so the copy follows
                // the stored scheme and not the source's own defaults.
                keep(setInputs(color, source->getAttrReal(kAttrBrightness),
                               source->getAttrReal(CDynamicColor::kAttrContrast),
                               source->getAttrReal(kAttrOpacity),
                               source->getAttrString(CDynamicColor::kAttrTone)));
            } else {
                keep(setInputs(color, color->defaultBrightness, color->defaultContrast, color->defaultOpacity,
                               formatHexColor(color->defaultTone)));
            }
        }
        color->isReady = true;
        keep(color->recompute());
    }
    // Cleared before the event, so a colour change that a listener causes is written back as
    // usual.
    applying = false;
    keep(postEvent(CString(kEventDynamicPaletteUpdated), false));
    if (firstError) return QEL_WRAP_IN(firstError, getFullName());
    return nullptr;
}

CError* CDynamicPalette::writePaletteData() {
    CUIParam* param = usableParam();
    if (!param) return nullptr;
    CWriteSeqBuffer buffer;
    QEL_TRY_IN(getFullName(), buffer.writeUInt32(kPaletteDataVersion));
    for (const auto& node : colorMap) {
        const CDynamicColor* color = node.value;
        // Leaves out colours that setInputs could not change anyway.
        if (!color->isEditable()) continue;
        TPaletteRecord record;
        record.name = node.key;
        record.brightness = color->getAttrReal(kAttrBrightness);
        record.contrast = color->getAttrReal(CDynamicColor::kAttrContrast);
        record.opacity = color->getAttrReal(kAttrOpacity);
        record.tone = parseHexColor(color->getAttrString(CDynamicColor::kAttrTone));
        record.tone2 = parseHexColor(color->getAttrString(CDynamicColor::kAttrTone2));
        record.tone3 = parseHexColor(color->getAttrString(CDynamicColor::kAttrTone3));
        QEL_TRY_IN(getFullName(), writePaletteRecord(&buffer, record));
    }
    // The empty name is the end mark at which applyPaletteData stops.
    QEL_TRY_IN(getFullName(), buffer.writeString(CString()));
    // Stricter than the test in onColorChanged, which lets later states through: the parameter is
    // touched in the loaded state alone.
    if (state != stateLoaded) return nullptr;
    CArray<uint8_t> bytes;
    buffer.getData(bytes);
    // The value is set between beginEdit and endEdit so that the whole scheme counts as one
    // gesture, and so one undo entry.
    param->beginEdit(0, 0xFFFFFFFFu, nullptr, false);
    param->setRawValue(0, 0, bytes);
    param->endEdit(false);
    return nullptr;
}

// --- Colour list ----------------------------------------------------------------------------------------

CError* CDynamicPalette::fillColorList() {
    CValueList* list = nullptr;
    QEL_TRY_IN(getFullName(), findObjectByAttr(list, CString(kAttrColorList), true));
    CArray<CString*> rows;
    // Walks the children and not colorMap, so the rows follow the children's order and headers
    // stand before the colours they introduce.
    for (CObject* child : children) {
        if (auto* color = dynamic_cast<CDynamicColor*>(child)) {
            if (!color->isEditable()) continue;
            // The text after the separator is the row's value. Name Accent with title Main gives
            // "[IMG=is.button#Color:Accent] Main;Accent".
            rows.add(CString(kRowColorPrefix) + color->name + kRowColorSuffix +
                     color->getAttrString(kAttrTitle) + kRowValueSeparator + color->name);
        } else if (child->tag == kTagCoreObject) {
            // A plain core object serves as a group header through its title; without one it gives
            // no row.
            const CString& title = child->getAttrString(kAttrTitle);
            if (title.isEmpty()) continue;
            rows.add(CValueList::formatTitle(CString(kRowHeaderPrefix) + title + kRowHeaderSuffix, false));
        }
    }
    QEL_TRY_IN(getFullName(), list->setValues(rows));
    return nullptr;
}

} // namespace qel
