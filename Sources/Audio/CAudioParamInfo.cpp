/*
 * Fills a parameter's description from attribute texts or from a binary record, and writes that
 * record back. The shape fields and converterNames must be set first: parseConverterNames then
 * resolves the names to converter objects, and parseMinMaxValues uses those converters to read the
 * limits. load reads the shape and names, resolves them, and goes on to states, switches and
 * defaults. save and load must stay in step field by field, because each value is found by its
 * position alone.
 */
#include "Audio/CAudioParamInfo.h"

#include "Audio/CAudioPresetBank.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CZipStream.h"

#include <cmath>

namespace qel {

void splitStateNameList(const CString& text, CArray<CString*>& names, CArray<CString*>& shortNames);

constexpr char kErrConverterNotFound[] =
    "@qelstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter converter '%1' not found.";
constexpr char kErrNotEnoughConverters[] =
    "@qelstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not "
    "enough converters defined %1 (should be %2).";
constexpr char kErrNotEnoughMin[] =
    "@qelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMin Not enough minimum "
    "values defined %1 (should be %2).";
constexpr char kErrNotEnoughMax[] =
    "@qelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMax Not enough maximum "
    "values defined %1 (should be %2).";
constexpr char kErrZero[] = "@qelstr_CAudioParamInfo_parseMinMaxValues_Zero Zero default min-max values "
                            "difference detected in element %1.";
constexpr char kErrNoData[] =
    "@qelstr_CAudioParamInfo_parseStateNames_NoData No state names data available in '%1'.";
constexpr char kErrInfoVersion[] =
    "@qelstr_CAudioParamInfo_load_VersionError Unsupported data set version %1.";
constexpr char kErrInfoTooLarge[] =
    "@qelstr_CAudioParamInfo_load_TooLarge Parameter info count %1 too large.";

// Rebuilds converters by looking each name up in the shared object tree. The array only points at
// those objects, so clearCount empties it and nothing is deleted. An empty name, a missing shared
// object and an object of another class all end in the same error.
CError* CAudioParamInfo::parseConverterNames() {
    converters.clearCount();
    CObject* shared = CObject::getSharedObject();
    for (const CString* name : converterNames) {
        CObject* found = name->isEmpty() || !shared ? nullptr : shared->findObject(*name);
        auto* converter = dynamic_cast<CAudioParamConverter*>(found);
        if (!converter) return QEL_RAISE(kErrConverterNotFound, *name);
        converters.add(converter);
    }
    // Extra converters are accepted, but fewer than elementSize would let parseMinMaxValues index
    // past the end of the array.
    if (converters.size() < elementSize)
        return QEL_RAISE(kErrNotEnoughConverters, converters.size(), elementSize);
    return nullptr;
}

CError* CAudioParamInfo::parseMinMaxValues(const CString& minText, const CString& maxText) {
    minValues.clearCount();
    maxValues.clearCount();
    if (dataType == 1 || dataType == 2) {
        for (int32_t i = 0; i < elementSize; ++i) {
            minValues.add(0.0);
            maxValues.add(8388608.0);
        }
        return nullptr;
    }
    CArray<CString*> pieces;
    minText.split(pieces, ' ', true, true);
    if (pieces.size() < elementSize) return QEL_RAISE(kErrNotEnoughMin, pieces.size(), elementSize);
    // Each component's own converter reads its text. With elementSize 2, "0 -1 5" gives component
    // 0 the piece "0" and component 1 the piece "-1"; the third piece is ignored.
    for (int32_t i = 0; i < elementSize; ++i)
        minValues.add(converters[i]->parseText(*this, i, *pieces[i], nullptr));
    maxText.split(pieces, ' ', true, true);
    if (pieces.size() < elementSize) return QEL_RAISE(kErrNotEnoughMax, pieces.size(), elementSize);
    for (int32_t i = 0; i < elementSize; ++i) {
        maxValues.add(converters[i]->parseText(*this, i, *pieces[i], nullptr));
        // A range of zero width is refused, which is why all minimums are parsed before the first
        // maximum. A maximum below its minimum passes.
        if (maxValues[i] == minValues[i]) return QEL_RAISE(kErrZero, i);
    }
    return nullptr;
}

CError* CAudioParamInfo::parseStateNames(CObject* definition, const CString& text) {
    const CString& context = definition ? definition->getFullName() : emptyString;
    stateNames.clear();
    stateShortNames.clear();
    if (text.isEmpty()) return nullptr;
    if (text.charAt(0) != '@') {
        splitStateNameList(text, stateNames, stateShortNames);
        return nullptr;
    }
    // "@/waves" reads key "waves" from the global store, and "@waves" reads the same key from the
    // local one. The length test covers a lone "@", which has no second character.
    const bool global = text.length() > 1 && text.charAt(1) == '/';
    const CString key = text.mid(global ? 2 : 1);
    CArray<uint8_t> block;
    if (CAppData* store = global ? appDataGlobal() : appDataLocal())
        store->readData(key, block, kAppDataTypeList, false);
    if (block.size() == 0) return QEL_RAISE_IN(context, kErrNoData, text);
    CMemoryReader reader(block.data, block.size());
    uint32_t banks = 0;
    QEL_TRY_IN(context, reader.readUInt32(&banks));
    if (banks == 0) return nullptr;
    CAudioPresetBank bank;
    QEL_TRY_IN(context, bank.load(reader));
    CArray<CString*> pieces;
    for (const CAudioPreset* preset : bank.presets) {
        // The part up to the colon is not shown: "osc:Sawtooth;Saw" becomes "Sawtooth;Saw", giving
        // the state name "Sawtooth" and the short name "Saw".
        const int32_t colon = preset->name.find(CString(":"));
        const CString shown = colon >= 0 ? preset->name.mid(colon + 1) : preset->name;
        shown.split(pieces, ';', true, true);
        if (pieces.size() == 0) {
            // An empty name still adds a pair, so that a state's index stays equal to its preset's
            // index in the bank.
            stateNames.addNew();
            stateShortNames.addNew();
        } else if (pieces.size() == 1) {
            stateNames.add(shown.trimmed());
            // Without a second piece the short name is the first seven characters, so "Sawtooth"
            // shortens to "Sawtoot".
            stateShortNames.add(shown.trimmed().mid(0, 7));
        } else {
            stateNames.add(pieces[0]->trimmed());
            stateShortNames.add(pieces[1]->trimmed().mid(0, 7));
        }
    }
    return nullptr;
}

bool CAudioParamInfo::getSwitchValue(const CString& text, double& value) const {
    if (switchValues.size() == 0 || switchNames.size() == 0) return false;
    if (!(text == *switchNames[0])) return false;
    value = switchValues[0];
    return true;
}

bool CAudioParamInfo::getSwitchName(CString& text, double value) const {
    if (switchValues.size() == 0 || switchNames.size() == 0) return false;
    const double first = switchValues[0];
    const double d = std::fabs(value - first);
    // The tolerance is half a percent of the switch value or 0.005, whichever is larger: 200
    // accepts 200.9 but not 201.5, and 0 accepts 0.004. Written as a negated test, it also turns
    // away NaN.
    if (!(d < first * 0.005 || d < 0.005)) return false;
    text = *switchNames[0];
    return true;
}

CError* CAudioParamInfo::save(COutputStream& s) const {
    QEL_TRY(s.writeUInt32(1));
    QEL_TRY(s.writeUInt32(isGlobal ? 1 : 0));
    QEL_TRY(s.writeUInt32(isStorable ? 1 : 0));
    QEL_TRY(s.writeUInt32(isPersistent ? 1 : 0));
    QEL_TRY(s.writeString(visualName));
    QEL_TRY(s.writeString(name));
    QEL_TRY(s.writeString(registryName));
    QEL_TRY(s.writeUInt32(uint32_t(elementSize)));
    QEL_TRY(s.writeUInt32(dataType));
    QEL_TRY(s.writeUInt32(isSingleGroup ? 1 : 0));
    QEL_TRY(s.writeUInt32(isSingleElement ? 1 : 0));
    // Missing entries are written as an empty name or 0.0, because load reads exactly elementSize
    // triples and would otherwise lose its place.
    for (int32_t i = 0; i < elementSize; ++i) {
        QEL_TRY(s.writeString(i < converterNames.size() ? *converterNames[i] : emptyString));
        QEL_TRY(s.writeDouble(i < minValues.size() ? minValues[i] : 0.0));
        QEL_TRY(s.writeDouble(i < maxValues.size() ? maxValues[i] : 0.0));
    }
    QEL_TRY(s.writeUInt32(uint32_t(stateNames.size())));
    for (int32_t i = 0; i < stateNames.size(); ++i) {
        QEL_TRY(s.writeString(*stateNames[i]));
        QEL_TRY(s.writeString(i < stateShortNames.size() ? *stateShortNames[i] : emptyString));
    }
    QEL_TRY(s.writeUInt32(uint32_t(switchValues.size())));
    for (int32_t i = 0; i < switchValues.size(); ++i) {
        QEL_TRY(s.writeDouble(switchValues[i]));
        QEL_TRY(s.writeString(i < switchNames.size() ? *switchNames[i] : emptyString));
    }
    QEL_TRY(defaults.save(s, -1));
    return nullptr;
}

// Overwrites this object field by field, so a failure part way leaves a mixture of old and new;
// loadNew deletes the object in that case.
CError* CAudioParamInfo::load(CInputStream& s) {
    uint32_t v = 0;
    QEL_TRY(s.readUInt32(&v));
    if (v != 1) return QEL_RAISE(kErrInfoVersion, v);
    auto flag = [&s](uint8_t& f) -> CError* {
        uint32_t x = 0;
        QEL_TRY(s.readUInt32(&x));
        f = x != 0;
        return nullptr;
    };
    QEL_TRY(flag(isGlobal));
    QEL_TRY(flag(isStorable));
    QEL_TRY(flag(isPersistent));
    QEL_TRY(s.readString(visualName));
    QEL_TRY(s.readString(name));
    QEL_TRY(s.readString(registryName));
    QEL_TRY(s.readUInt32(&v));
    // The limit bounds the loop below when the stream is damaged and keeps the cast to int32_t in
    // range; 4096 itself passes.
    if (v > 4096) return QEL_RAISE(kErrInfoTooLarge, v);
    elementSize = int32_t(v);
    QEL_TRY(s.readUInt32(&dataType));
    QEL_TRY(flag(isSingleGroup));
    QEL_TRY(flag(isSingleElement));
    converterNames.clear();
    minValues.clearCount();
    maxValues.clearCount();
    for (int32_t i = 0; i < elementSize; ++i) {
        double mn = 0, mx = 0;
        QEL_TRY(s.readString(*converterNames.addNew()));
        QEL_TRY(s.readDouble(&mn));
        QEL_TRY(s.readDouble(&mx));
        minValues.add(mn);
        maxValues.add(mx);
    }
    QEL_TRY(parseConverterNames());
    stateNames.clear();
    stateShortNames.clear();
    uint32_t count = 0;
    QEL_TRY(s.readUInt32(&count));
    for (uint32_t i = 0; i < count; ++i) {
        QEL_TRY(s.readString(*stateNames.addNew()));
        QEL_TRY(s.readString(*stateShortNames.addNew()));
    }
    switchValues.clearCount();
    switchNames.clear();
    QEL_TRY(s.readUInt32(&count));
    for (uint32_t i = 0; i < count; ++i) {
        double x = 0;
        QEL_TRY(s.readDouble(&x));
        switchValues.add(x);
        QEL_TRY(s.readString(*switchNames.addNew()));
    }
    // The format is built from the shape fields read above and has to be in place before the
    // storage record is read.
    defaults.setFormat(getFormat());
    QEL_TRY(defaults.load(s));
    if (defaults.getGroupCount() > 0) {
        const double* values = defaults.getValues(0);
        // Group 0 also serves as the default values. The count is in doubles: 3 elements of size 2
        // pass 6.
        defaults.setDefaultValues(values, defaults.getElementCount(0) * elementSize, &defaults.dataItems);
    }
    return nullptr;
}

// On failure the object is deleted even if the caller supplied it, so other pointers to it must
// not be used afterwards.
CError* CAudioParamInfo::loadNew(CAudioParamInfo*& slot, CInputStream& stream) {
    if (!slot) slot = new CAudioParamInfo();
    if (CError* error = slot->load(stream)) {
        delete slot;
        slot = nullptr;
        return QEL_WRAP(error);
    }
    return nullptr;
}

} // namespace qel
