/*
 * Stores presets as named byte blocks, groups them into banks, and reads and writes both as
 * streams or compressed block files. Loading a preset or bank first fills a temporary object and
 * takes it over once the whole record has been read, so a failed load leaves the old content in
 * place. Loading a list of banks works differently: it empties the list first and keeps the banks
 * read before an error. The routing check looks into the stored bytes of a few entries to decide
 * whether a preset fits the given mid-side and sidechain support.
 */
#include "Audio/CAudioPreset.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qel {

// The preset owns its byte arrays, so they are deleted before the tree forgets them. The name
// stays.
void CAudioPreset::clear() {
    for (auto& node : entries) delete node.value;
    entries.clear();
}

// Adds the entry or replaces its bytes with a copy of the given ones. A count of 0 leaves an entry
// that exists but is empty, which findEntry tells apart from a missing one.
void CAudioPreset::setEntry(const CString& entryName, const uint8_t* bytes, int32_t count) {
    auto* node = entries.findOrInsert(entryName);
    if (!node->value) node->value = new CArray<uint8_t>();
    node->value->allocate(count);
    if (count > 0) std::memcpy(node->value->data, bytes, size_t(count));
    node->value->count = count;
}

// The result still belongs to the preset: it is null for an unknown name and dangles once clear,
// load or copyFrom has run.
const CArray<uint8_t>* CAudioPreset::findEntry(const CString& entryName) const {
    const auto* node = entries.find(entryName);
    return node ? node->value : nullptr;
}

void CAudioPreset::copyFrom(const CAudioPreset& other) {
    // Without this test, clear would destroy the entries that are about to be copied.
    if (&other == this) return;
    clear();
    name = other.name;
    for (const auto& node : other.entries) setEntry(node.key, node.value->data, node.value->size());
}

CError* CAudioPreset::save(COutputStream& stream) const {
    QEL_TRY(stream.writeString(name));
    QEL_TRY(stream.writeUInt32(uint32_t(entries.size())));
    for (const auto& node : entries) {
        QEL_TRY(stream.writeString(node.key));
        QEL_TRY(stream.writeBuffer(*node.value));
    }
    return nullptr;
}

CError* CAudioPreset::load(CInputStream& stream) {
    CAudioPreset loaded;
    QEL_TRY(stream.readString(loaded.name));
    uint32_t count = 0;
    QEL_TRY(stream.readUInt32(&count));
    CString entryName;
    CArray<uint8_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
        QEL_TRY(stream.readString(entryName));
        QEL_TRY(stream.readBuffer(bytes));
        // If a name occurs twice in the record, the later bytes replace the earlier ones.
        loaded.setEntry(entryName, bytes.data, bytes.size());
    }
    // Success: take the new content over.
    clear();
    name = loaded.name;
    for (auto& node : loaded.entries) {
        entries.findOrInsert(node.key)->value = node.value;
        // The array now belongs to this preset; the null keeps the temporary from owning it as
        // well.
        node.value = nullptr;
    }
    loaded.entries.clear();
    return nullptr;
}

// Deletes an error that nobody needs; true when there was one.
static bool failed(CError* error) {
    if (!error) return false;
    delete error;
    return true;
}

// Tells whether a stored parameter differs from its neutral routing in group 0. Neutral means
// value i equals i for mode 1 and 0 for other modes. Bytes that cannot be read, or that hold no
// elements, give false, the same as neutral.
bool CAudioPreset::testStoredRouting(const CArray<uint8_t>& bytes, int32_t mode) {
    CMemoryReader reader(bytes.data, bytes.size());
    CString defName;
    uint32_t header[3] = {}; // version, element size, data type
    uint64_t start = 0;
    if (failed(reader.readString(defName)) || failed(reader.getPosition(&start))) return false;
    // Peeks at the start of the storage record to learn its element size and data type, then goes
    // back to start, because storage.load reads the same fields again.
    for (uint32_t& field : header)
        if (failed(reader.readUInt32(&field))) return false;
    // Only float records are examined, and the element size must be 1 to 1024 before it is used as
    // a format.
    if (header[2] != 0 || header[1] == 0 || header[1] > 1024 || failed(reader.setPosition(start)))
        return false;
    CAudioParamStorage storage;
    storage.setFormat({int32_t(header[1]), 0, 0, 0});
    if (failed(storage.load(reader))) return false;
    if (storage.getGroupCount() < 1 || storage.getElementCount(0) < 1) return false;
    const double* values = storage.getValues(0);
    const int32_t n = storage.getElementCount(0) * storage.format.elementSize;
    for (int32_t i = 0; i < n; ++i) {
        const double v = roundHalfAway(values[i]);
        // In mode 1 the values 0, 1, 2, 3 are neutral, while 0, 1, 0, 1 returns true at i = 2.
        // Rounding comes first, so 0.4 still counts as 0.
        if (mode == 1 ? v != double(i) : v != 0.0) return true;
    }
    return false;
}

// Returns false if the entries use a routing that the caller does not support. A missing entry
// counts as neutral, so a preset without these three entries passes with any flags.
bool CAudioPreset::checkRoutingParams(const CTreeMap<CString, CArray<uint8_t>*>& entries, bool useMidSide,
                                      bool useSidechain) {
    const auto* msPairs = entries.findC("ms-pairs");
    const auto* sidechain = entries.findC("sidechain");
    const auto* sidechainMute = entries.findC("sidechain-mute");
    const bool midSideFree = !msPairs || !testStoredRouting(*msPairs->value, 0);
    const bool sidechainRouted = sidechain && testStoredRouting(*sidechain->value, 1);
    if (!midSideFree && !useMidSide) return false;
    if (!sidechainMute) return !sidechainRouted || useSidechain;
    // Without sidechain support both entries must be neutral: a sidechain of 0, 1 passes with
    // mutes 0, 0 but fails with mutes 1, 0.
    return useSidechain || !(sidechainRouted || testStoredRouting(*sidechainMute->value, 2));
}

// Reads one compressed block of a file or embedded resource into bytes.
[[nodiscard]] static CError* readBlockFile(const CString& fileName, uint32_t id, CArray<uint8_t>& bytes) {
    CResourceReader reader;
    QEL_TRY(reader.open(fileName));
    QEL_TRY(reader.readCompressedData(bytes, id));
    return nullptr;
}

// Replaces the file at path with one compressed block around the record that save writes.
template <class T>
[[nodiscard]] static CError* writeBlockFile(const CString& path, uint32_t id, const T& object) {
    // The record is built and compressed in memory, and the file is replaced last, so an error in
    // save or in the compression leaves the existing file alone.
    CWriteSeqBuffer record;
    QEL_TRY(object.save(record));
    CArray<uint8_t> bytes;
    record.getData(bytes);
    CWriteSeqBuffer block;
    QEL_TRY(block.writeCompressedData(bytes, id));
    CArray<uint8_t> fileBytes;
    block.getData(fileBytes);
    QEL_TRY(CSystem::replaceFile(path, fileBytes));
    return nullptr;
}

CError* CAudioPreset::writeFile(const CString& path) const {
    QEL_TRY(writeBlockFile(path, kPresetBlockId, *this));
    return nullptr;
}

CError* CAudioPreset::loadFile(const CString& fileName) {
    CArray<uint8_t> bytes;
    QEL_TRY(readBlockFile(fileName, kPresetBlockId, bytes));
    CMemoryReader reader(bytes.data, bytes.size());
    QEL_TRY(load(reader));
    return nullptr;
}

// --- Banks -----------------------------------------------------------------------------------------

namespace {

// A bank name as stored: the length-prefixed string, with its bytes kept when they are not UTF-8 (text
// decoding drops such bytes).
CError* readBankName(CInputStream& stream, CString& name, CArray<uint8_t>& storedBytes) {
    name = "";
    storedBytes.clearCount();
    uint32_t length = 0;
    QEL_TRY(stream.readUInt32(&length));
    // Checked before the buffer is allocated, so a damaged length cannot ask for a huge block. Up
    // to the cap, the read below still fails if the stream is shorter.
    if (length > kMaxStreamStringBytes) return QEL_RAISE(kErrInputStreamStringDataTooLong, length);
    if (length == 0) return nullptr;
    CArray<uint8_t> bytes;
    bytes.setCountZeroed(int32_t(length));
    QEL_TRY(stream.read(bytes.data, int32_t(length)));
    name.fromUTF8(bytes.data, int32_t(length));
    CArray<uint8_t> again;
    name.toUTF8(again);
    // Encodes the decoded text again and compares it with the input, allowing for a terminating
    // zero that toUTF8 may append. For the bytes 41 FF the text is "A", which does not encode back
    // to both bytes, so the original bytes are kept.
    const bool same = again.size() >= int32_t(length) && std::memcmp(again.data, bytes.data, length) == 0 &&
                      (again.size() == int32_t(length) || again.data[length] == 0);
    if (!same) {
        storedBytes.setCountZeroed(int32_t(length));
        std::memcpy(storedBytes.data, bytes.data, length);
    }
    return nullptr;
}

} // namespace

CError* CAudioPresetBank::save(COutputStream& stream) const {
    // A name that is not UTF-8 is written back as it was read, unless it was changed since.
    if (!storedNameBytes.isEmpty() && name == storedNameText) {
        QEL_TRY(stream.writeUInt32(uint32_t(storedNameBytes.size())));
        QEL_TRY(stream.write(storedNameBytes.data, storedNameBytes.size()));
    } else {
        // Reached for an ordinary name and for one changed since loading; in the second case the
        // kept bytes no longer match the text and must not be written.
        QEL_TRY(stream.writeString(name));
    }
    QEL_TRY(stream.writeUInt32(uint32_t(presets.size())));
    for (const CAudioPreset* preset : presets) QEL_TRY(preset->save(stream));
    return nullptr;
}

CError* CAudioPresetBank::load(CInputStream& stream) {
    // Reuse this bank's preset objects in place, but only once the whole record has been read.
    CAudioPresetBank loaded;
    QEL_TRY(readBankName(stream, loaded.name, loaded.storedNameBytes));
    uint32_t count = 0;
    QEL_TRY(stream.readUInt32(&count));
    // Checked before any preset is created, so the count in the stream cannot decide how many
    // objects are allocated.
    if (count > uint32_t(kMaxPresetsInBank))
        return QEL_RAISE(kErrBankTooManyPresets, CString::fromInt64(int64_t(count)), kMaxPresetsInBank);
    for (uint32_t i = 0; i < count; ++i) QEL_TRY(loaded.addPreset()->load(stream));
    name = loaded.name;
    // Remembers the text that belongs to the kept bytes; save compares it with name to notice a
    // renaming.
    storedNameText = loaded.name;
    // Cleared even if the new name has no kept bytes, so those of the previous name do not survive
    // the load.
    storedNameBytes.clearCount();
    if (!loaded.storedNameBytes.isEmpty()) {
        storedNameBytes.setCountZeroed(loaded.storedNameBytes.size());
        std::memcpy(storedNameBytes.data, loaded.storedNameBytes.data, size_t(loaded.storedNameBytes.size()));
    }
    // Brings the list to the right length first, which makes the index in the copy loop valid for
    // both lists. Presets below the new count keep their addresses, so pointers to them stay valid
    // while their content changes.
    setPresetCount(loaded.presets.size());
    for (int32_t i = 0; i < presets.size(); ++i) presets[i]->copyFrom(*loaded.presets[i]);
    return nullptr;
}

CError* CAudioPresetBank::loadFile(const CString& fileName) {
    CArray<uint8_t> bytes;
    QEL_TRY(readBlockFile(fileName, kBankBlockId, bytes));
    CMemoryReader reader(bytes.data, bytes.size());
    QEL_TRY(load(reader));
    return nullptr;
}

CError* CAudioPresetBank::writeFile(const CString& path) const {
    QEL_TRY(writeBlockFile(path, kBankBlockId, *this));
    return nullptr;
}

// Replaces the content of banks. On an error the banks read so far stay in the list, so a caller
// can get both an error and usable banks.
CError* CAudioPresetBank::loadList(CInputStream& stream, COwnedArray<CAudioPresetBank>& banks) {
    while (!banks.isEmpty()) banks.deleteAt(banks.size() - 1);
    uint32_t count = 0;
    QEL_TRY(stream.readUInt32(&count));
    // A list over the cap gives the banks that fit, then says what was left out.
    const uint32_t read = std::min(count, uint32_t(kMaxBanksInList));
    int32_t presets = 0;
    for (uint32_t i = 0; i < read; ++i) {
        auto* bank = new CAudioPresetBank();
        if (CError* error = bank->load(stream)) {
            delete bank;
            // With a count within the cap, the bank's own error is passed on with its index. Over
            // the cap it is dropped, and the error about the count is raised after the loop.
            if (count == read) return QEL_RAISE_ON(error, kErrBankListBank, int32_t(i));
            delete error; // a count over the cap is what is wrong first
            break;
        }
        presets += bank->presets.size();
        // The cap covers the presets of all banks together. The bank that exceeds it is deleted;
        // the ones before it stay.
        if (presets > kMaxPresetsInList) {
            delete bank;
            return QEL_RAISE(kErrBankListTooManyPresets, kMaxPresetsInList);
        }
        banks.add(bank);
    }
    if (count > read)
        return QEL_RAISE(kErrBankListTooManyBanks, CString::fromInt64(int64_t(count)), kMaxBanksInList);
    return nullptr;
}

// Recognises the three cap errors by their wording, since it has only the error's text lines to go
// by. A null error or one without lines gives false.
bool CAudioPresetBank::isCapError(const CError* error) {
    if (!error || error->lineCount() == 0) return false;
    const CString& line = error->line(0);
    for (const char* message :
         {kErrBankTooManyPresets, kErrBankListTooManyBanks, kErrBankListTooManyPresets}) {
        // The message's text up to its first placeholder.
        const char* text = std::strchr(message, ' ') + 1;
        // Only the part between the first space and the first placeholder is the same in each
        // raised error, so only that is compared. A message added to this list needs both a space
        // and a later % sign, because the two search results are used directly.
        const char* end = std::strchr(text, '%');
        if (line.trimmed().find(CString(std::string(text, size_t(end - text)).c_str())) == 0) return true;
    }
    return false;
}

// Writes the count and then each bank, the layout that loadList reads. The caps are not applied
// here, so a longer list is written in full and reported when it is loaded.
CError* CAudioPresetBank::saveList(COutputStream& stream, const COwnedArray<CAudioPresetBank>& banks) {
    QEL_TRY(stream.writeUInt32(uint32_t(banks.size())));
    for (const CAudioPresetBank* bank : banks) QEL_TRY(bank->save(stream));
    return nullptr;
}

// Grows with empty presets and shrinks from the end, so the presets that remain keep their index
// and address.
void CAudioPresetBank::setPresetCount(int32_t n) {
    while (presets.size() < n) presets.add(new CAudioPreset());
    while (presets.size() > n) presets.deleteAt(presets.size() - 1);
}

void CAudioPresetBank::addPresetCopy(const CAudioPreset& preset) {
    addPreset()->copyFrom(preset);
}

void CAudioPresetBank::copyPresets(const COwnedArray<CAudioPreset>& other) {
    // Copying a list onto itself would delete the presets before they are read.
    if (&other == &presets) return;
    presets.deleteAll();
    for (const CAudioPreset* preset : other) addPresetCopy(*preset);
}

CAudioPreset* CAudioPresetBank::addPreset() {
    auto* preset = new CAudioPreset();
    presets.add(preset);
    return preset;
}

// qsort passes the addresses of the array's elements, which are pointers themselves, hence the
// double indirection. Case is ignored, and names that differ only in case have no guaranteed
// order.
int CAudioPresetBank::compareNames(const void* a, const void* b) {
    const auto* pa = *static_cast<const CAudioPreset* const*>(a);
    const auto* pb = *static_cast<const CAudioPreset* const*>(b);
    return CString::compare(pa->name.toLower(), pb->name.toLower());
}

void CAudioPresetBank::copySorted(const CAudioPresetBank& source, CAudioPresetBank& destination) {
    if (&source == &destination) return;
    CArray<const CAudioPreset*> sorted;
    // Only pointers are sorted; they still belong to source, whose order does not change. The
    // destination gets copies of its own.
    for (const CAudioPreset* preset : source.presets) sorted.add(preset);
    if (sorted.size() > 1)
        std::qsort(sorted.data, size_t(sorted.size()), sizeof(CAudioPreset*), compareNames);
    destination.name = source.name;
    destination.presets.deleteAll();
    for (const CAudioPreset* preset : sorted) destination.addPresetCopy(*preset);
}

} // namespace qel

namespace qel {

// Produces the same kind of compressed block as writeFile, but into a stream of the caller's. The
// record is complete before the stream is touched, so an error in save writes nothing to it.
CError* CAudioPresetBank::saveFile(COutputStream& stream) const {
    CWriteSeqBuffer record;
    QEL_TRY(save(record));
    CArray<uint8_t> bytes;
    record.getData(bytes);
    QEL_TRY(stream.writeCompressedData(bytes, kBankBlockId));
    return nullptr;
}

} // namespace qel
