/*
 * Keeps a shared map from names to byte ranges in memory and offers a stream over either such a
 * range or a file. registerEmbeddedResources fills the map and findEmbeddedResource searches it.
 * CResourceReader::open uses that search to choose the kind of reader it stores in inner, and the
 * stream methods pass their calls on to inner.
 */
#include "Core/CResourceReader.h"

#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CStartup.h"
#include "Core/CTreeMap.h"

namespace qel {

namespace {

constexpr char kErrNotOpen[] = "@qelstr_CResourceReader_NotOpen No resource opened.";

struct CResourceBytes {
    const uint8_t* data;
    int32_t size;
};

// The process-wide resource map: made empty at load, freed at unload.
CTreeMap<CString, CResourceBytes>* gResourceMap = nullptr;

CTreeMap<CString, CResourceBytes>*& resourceMap() {
    return gResourceMap;
}

} // namespace

QEL_LOAD_OBJECT(resourcesAction, kStepResources, gResourceMap);

void registerEmbeddedResources(const CEmbeddedResource* directory) {
    auto*& map = resourceMap();
    // The map is created on demand, so registering also works after clearEmbeddedResources has set
    // the pointer to null.
    if (!map) map = new CTreeMap<CString, CResourceBytes>();
    for (const CEmbeddedResource* entry = directory; entry->blob; ++entry) {
        const uint32_t count = loadLE32(entry->blob);
        // The entry points into the blob instead of copying it, so the blob must outlive the
        // entry. A blob of 03 00 00 00 61 62 63 registers size 3 and a pointer to the 61.
        map->findOrInsert(CString(entry->name))->value = CResourceBytes{entry->blob + 4, int32_t(count)};
    }
}

void clearEmbeddedResources() {
    auto*& map = resourceMap();
    delete map;
    // With the pointer null, later lookups report a miss instead of reading a deleted map.
    map = nullptr;
}

bool findEmbeddedResource(const CString& name, const uint8_t** data, int32_t* size) {
    auto* map = resourceMap();
    if (!map) return false;
    auto* node = map->find(name);
    // On a miss the outputs keep their old values, so a caller may use them only after true.
    if (!node) return false;
    *data = node->value.data;
    *size = node->value.size;
    return true;
}

CResourceReader::~CResourceReader() {
    delete inner;
}

CError* CResourceReader::open(const CString& name) {
    delete inner;
    inner = nullptr;
    embedded = false;
    const uint8_t* data;
    int32_t size;
    if (findEmbeddedResource(name, &data, &size)) {
        inner = new CMemoryReaderStatic(data, size);
        embedded = true;
        return nullptr;
    }
    auto* file = new CFileReader();
    // inner takes ownership before the file is opened, so when that fails the next open or the
    // destructor still deletes the reader.
    inner = file;
    QEL_TRY(file->open(name, false));
    return nullptr;
}

const uint8_t* CResourceReader::getDirectPointer() {
    // The return type cannot carry an error, so a missing reader shows as null here, while the
    // methods below raise kErrNotOpen.
    return inner ? inner->getDirectPointer() : nullptr;
}

CError* CResourceReader::skip(int32_t count) {
    if (!inner) return QEL_RAISE(kErrNotOpen);
    QEL_TRY(inner->skip(count));
    return nullptr;
}

CError* CResourceReader::read(void* destination, int32_t count) {
    if (!inner) return QEL_RAISE(kErrNotOpen);
    QEL_TRY(inner->read(destination, count));
    return nullptr;
}

CError* CResourceReader::readAvailable(void* destination, int32_t* count) {
    if (!inner) return QEL_RAISE(kErrNotOpen);
    QEL_TRY(inner->readAvailable(destination, count));
    return nullptr;
}

CError* CResourceReader::getPosition(uint64_t* position) {
    if (!inner) return QEL_RAISE(kErrNotOpen);
    QEL_TRY(inner->getPosition(position));
    return nullptr;
}

CError* CResourceReader::setPosition(uint64_t position) {
    if (!inner) return QEL_RAISE(kErrNotOpen);
    QEL_TRY(inner->setPosition(position));
    return nullptr;
}

CError* CResourceReader::getSize(uint64_t* size) {
    if (!inner) return QEL_RAISE(kErrNotOpen);
    QEL_TRY(inner->getSize(size));
    return nullptr;
}

} // namespace qel
