// The loader of compiled documents: CObject::loadXMLData, loadXMLStream and loadXMLNode, and the
// string table they share (layout in CXMLTemplate.h).
#include <cstdio>
#include <cstring>

#include "Core/CInputStream.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Platform/Clock.h"

namespace qel {

// The process start time of the load-time initialiser (monotonic raw clock, nanoseconds), when the
// program has one; timing lines count from 0 otherwise.
[[gnu::weak]] uint64_t processStartTime();

namespace {

constexpr char kErrPoolTooSmall[] =
    "@qelstr_CXMLStringTable_read_PoolTooSmall The string pool of %1 bytes cannot hold %2 string offsets.";
constexpr char kErrPoolTooLarge[] =
    "@qelstr_CXMLStringTable_read_PoolTooLarge The string pool of %1 bytes does not fit the %2 bytes of the "
    "document.";
constexpr char kErrBadString[] =
    "@qelstr_CXMLStringTable_read_BadString String %1 lies outside the string pool, is not terminated or "
    "overlaps others.";
constexpr char kErrNodeDataSize[] =
    "@qelstr_CObject_loadXMLData_NodeDataSize The node data of %1 bytes is too large.";
constexpr char kErrTruncated[] =
    "@qelstr_CObject_loadXMLNode_Truncated The compiled document ends inside a node.";
constexpr char kErrBadIndex[] =
    "@qelstr_CObject_loadXMLNode_BadIndex String index %1 is outside the document's %2 strings.";
constexpr char kErrTooDeep[] = "@qelstr_CObject_loadXMLNode_TooDeep Nodes are nested deeper than %1 levels.";

// Nesting of nodes being read on one thread, template bodies being instantiated included; deeper
// data (or a template whose body makes objects of itself) fails instead of exhausting the stack.
constexpr int32_t kMaxNodeDepth = 256;
thread_local int32_t nodeDepth = 0;

struct CNodeDepth {
    CNodeDepth() { ++nodeDepth; }
    ~CNodeDepth() { --nodeDepth; }
    CNodeDepth(const CNodeDepth&) = delete;
    CNodeDepth& operator=(const CNodeDepth&) = delete;
};

// Little-endian fields at the cursor; a field past the end fails and leaves the cursor.
bool has(const CXMLCursor& c, uint64_t n) {
    return uint64_t(c.end - c.pos) >= n;
}
bool takeU8(CXMLCursor& c, uint8_t& v) {
    if (!has(c, 1)) return false;
    v = *c.pos++;
    return true;
}
bool takeU16(CXMLCursor& c, uint16_t& v) {
    if (!has(c, 2)) return false;
    v = uint16_t(c.pos[0] | c.pos[1] << 8);
    c.pos += 2;
    return true;
}
bool takeU32(CXMLCursor& c, uint32_t& v) {
    if (!has(c, 4)) return false;
    v = loadLE32(c.pos);
    c.pos += 4;
    return true;
}

} // namespace

// --- String table ---------------------------------------------------------------------------------

CError* CXMLStringTable::decode(uint32_t stringCount, uint32_t poolSize) {
    strings.clear();
    count = 0;
    if (uint64_t(stringCount) * 4 > poolSize)
        return ::qel::raiseAt(nullptr, QEL_HERE_CObject, emptyString, kErrPoolTooSmall, int64_t(poolSize),
                              int64_t(stringCount));
    // Strings lie after the offset table, each ends with a 0 inside the pool, and together they take
    // no more than the pool's text bytes (stored without gaps, so no string is decoded twice).
    const uint32_t textStart = stringCount * 4;
    uint64_t budget = poolSize - textStart;
    strings.reserve(int32_t(stringCount));
    for (uint32_t i = 0; i < stringCount; ++i) {
        const uint32_t offset = loadLE32(pool + 4 * uint64_t(i));
        const void* terminator = nullptr;
        if (offset >= textStart && offset < poolSize) {
            const uint64_t scan = std::min<uint64_t>(poolSize - offset, budget);
            terminator = std::memchr(pool + offset, 0, size_t(scan));
        }
        if (!terminator) {
            strings.clear();
            return ::qel::raiseAt(nullptr, QEL_HERE_CObject, emptyString, kErrBadString, int64_t(i));
        }
        budget -= uint64_t(static_cast<const uint8_t*>(terminator) - (pool + offset)) + 1;
        strings.addNew()->fromUTF8Z(reinterpret_cast<const char*>(pool + offset));
    }
    count = stringCount;
    return nullptr;
}

CError* CXMLStringTable::read(CInputStream* stream) {
    uint32_t stringCount = 0, poolSize = 0;
    if (CError* error = stream->readUInt32(&stringCount)) return ::qel::wrapAt(error, QEL_HERE_CObject);
    if (CError* error = stream->readUInt32(&poolSize)) return ::qel::wrapAt(error, QEL_HERE_CObject);
    if (poolSize > uint32_t(INT32_MAX))
        return ::qel::raiseAt(nullptr, QEL_HERE_CObject, emptyString, kErrPoolTooLarge, int64_t(poolSize),
                              int64_t(INT32_MAX));
    // The pool grows with the bytes that really arrive, so a damaged size fails at the stream's end.
    if (CError* error = stream->readGrowing(ownedPool, int32_t(poolSize)))
        return ::qel::wrapAt(error, QEL_HERE_CObject);
    pool = ownedPool.data;
    borrowed = 0;
    return decode(stringCount, poolSize);
}

CError* CXMLStringTable::readInPlace(const uint8_t* data, uint64_t size, const uint8_t** nodeData) {
    if (size < 8)
        return ::qel::raiseAt(nullptr, QEL_HERE_CObject, emptyString, kErrPoolTooLarge, int64_t(8),
                              int64_t(size));
    const uint32_t stringCount = loadLE32(data);
    const uint32_t poolSize = loadLE32(data + 4);
    if (poolSize > size - 8)
        return ::qel::raiseAt(nullptr, QEL_HERE_CObject, emptyString, kErrPoolTooLarge, int64_t(poolSize),
                              int64_t(size));
    ownedPool.allocate(0);
    pool = data + 8;
    borrowed = 1;
    *nodeData = pool + poolSize;
    return decode(stringCount, poolSize);
}

// --- Loading ----------------------------------------------------------------------------------------

CError* CObject::loadXMLData(const CString& name, bool runPhases) {
    CResourceReader reader;
    if (CError* error = reader.open(name)) return QEL_WRAP_IN(error, getFullName());
    if (CError* error = loadXMLStream(&reader, name, runPhases)) return QEL_WRAP_IN(error, getFullName());
    return nullptr;
}

CError* CObject::loadXMLStream(CPosInputStream* stream, const CString& name, bool runPhases) {
    const uint64_t start = plat::monotonicRawNs();

    // Strings and node data: in place behind the direct pointer, else read into buffers.
    CXMLStringTable* table = new CXMLStringTable();
    CArray<uint8_t> nodeBuffer;
    CXMLCursor cursor{nullptr, nullptr};
    const uint8_t* direct = stream->getDirectPointer();
    CError* error = nullptr;
    uint64_t position = 0, size = 0;
    if (direct) {
        // The bytes from the direct pointer to the end of the stream.
        error = stream->getPosition(&position);
        if (!error) error = stream->getSize(&size);
        const uint64_t left = size > position ? size - position : 0;
        if (!error) error = table->readInPlace(direct, left, &cursor.pos);
        cursor.end = direct + left;
    } else {
        error = table->read(stream);
        if (!error) error = stream->getPosition(&position);
        if (!error) error = stream->getSize(&size);
        const uint64_t left = size > position ? size - position : 0;
        if (!error && left > uint64_t(INT32_MAX)) error = QEL_RAISE(kErrNodeDataSize, int64_t(left));
        if (!error) error = stream->readGrowing(nodeBuffer, int32_t(left));
        cursor = CXMLCursor{nodeBuffer.data, nodeBuffer.data + nodeBuffer.size()};
    }
    if (!error) error = loadXMLNode(cursor, table, direct != nullptr, runPhases, true, false, false);
    // Template records made on the way hold their own references.
    table->release();
    if (error) return QEL_WRAP_IN(error, getFullName());

    CString narrowName;
    narrowName.copyNarrow(name);
    const uint64_t now = plat::monotonicRawNs();
    const uint64_t started = processStartTime ? processStartTime() : 0;
    char line[1024];
    std::snprintf(line, sizeof line, "loadXMLData \"%s\" init time: %.4f s @ %.4f s", narrowName.cStr(),
                  double(now - start) * 1e-9, double(now - started) * 1e-9);
    writeContextLine(line);
    return nullptr;
}

CError* CObject::loadXMLNode(CXMLCursor& cursor, CXMLStringTable* table, bool inPlace, bool runPhases,
                             bool skipHeader, bool skipAttributes, bool skipChildren) {
    const CNodeDepth depth;
    if (nodeDepth > kMaxNodeDepth) return QEL_RAISE_IN(getFullName(), kErrTooDeep, kMaxNodeDepth);
    auto string = [&](uint16_t index, const CString*& out) -> CError* {
        out = table->get(index);
        return out ? nullptr
                   : QEL_RAISE_IN(getFullName(), kErrBadIndex, int32_t(index), int64_t(table->count));
    };

    if (skipHeader) {
        if (!has(cursor, 4)) return QEL_RAISE_IN(getFullName(), kErrTruncated);
        cursor.pos += 4;
    }
    uint8_t kind = 0;
    if (!takeU8(cursor, kind)) return QEL_RAISE_IN(getFullName(), kErrTruncated);

    if (kind != 0) {
        // A run-time template: the body stays raw bytes until an object is made from it; a template
        // object gets postInit and initChilds, never init.
        uint16_t rootTagIndex = 0;
        uint32_t bodySize = 0;
        if (!takeU16(cursor, rootTagIndex) || !takeU32(cursor, bodySize) || !has(cursor, bodySize))
            return QEL_RAISE_IN(getFullName(), kErrTruncated);
        const CString* rootTag = nullptr;
        if (CError* error = string(rootTagIndex, rootTag)) return error;
        if (templateRecord) templateRecord->release();
        templateRecord = new CXMLTemplate(*rootTag, table, cursor.pos, bodySize, inPlace);
        cursor.pos += bodySize;
        if (CError* error = postInit()) return QEL_WRAP_IN(error, getFullName());
        if (CError* error = initChilds()) return QEL_WRAP_IN(error, getFullName());
        state = stateLoaded;
        return nullptr;
    }

    uint16_t attrCount = 0;
    if (!takeU16(cursor, attrCount)) return QEL_RAISE_IN(getFullName(), kErrTruncated);
    if (skipAttributes) {
        if (!has(cursor, uint64_t(attrCount) * 4)) return QEL_RAISE_IN(getFullName(), kErrTruncated);
        cursor.pos += size_t(attrCount) * 4;
    } else {
        for (uint32_t i = 0; i < attrCount; ++i) {
            uint16_t nameIndex = 0, valueIndex = 0;
            if (!takeU16(cursor, nameIndex) || !takeU16(cursor, valueIndex))
                return QEL_RAISE_IN(getFullName(), kErrTruncated);
            const CString *name = nullptr, *value = nullptr;
            if (CError* error = string(nameIndex, name)) return error;
            if (CError* error = string(valueIndex, value)) return error;
            // Empty and "false" values are never set: those defaults live in the code.
            if (value->isEmpty() || *value == "false") continue;
            if (CError* error = setAttribute(*name, *value, false)) return QEL_WRAP_IN(error, getFullName());
        }
    }
    if (runPhases) {
        if (CError* error = init()) return QEL_WRAP_IN(error, getFullName());
        if (CError* error = postInit()) return QEL_WRAP_IN(error, getFullName());
    }
    if (!skipChildren) {
        uint16_t childCount = 0;
        if (!takeU16(cursor, childCount)) return QEL_RAISE_IN(getFullName(), kErrTruncated);
        for (uint32_t i = 0; i < childCount; ++i) {
            uint16_t tagIndex = 0, nameIndex = 0;
            if (!takeU16(cursor, tagIndex) || !takeU16(cursor, nameIndex))
                return QEL_RAISE_IN(getFullName(), kErrTruncated);
            const CString *childTag = nullptr, *childName = nullptr;
            if (CError* error = string(tagIndex, childTag)) return error;
            if (CError* error = string(nameIndex, childName)) return error;
            CObject* child = nullptr;
            if (CError* error = addChild(&child, *childTag, *childName, false))
                return QEL_WRAP_IN(error, getFullName());
            if (CError* error = child->loadXMLNode(cursor, table, inPlace, true, false, false, false)) {
                error = QEL_WRAP_IN(error, getFullName());
                child->destroy();
                return error;
            }
            if (child->templateRecord) templates.findOrInsert(child->getShortName())->value = child;
        }
    }
    if (runPhases) {
        if (CError* error = initChilds()) return QEL_WRAP_IN(error, getFullName());
        state = stateLoaded;
    }
    return nullptr;
}

} // namespace qel
