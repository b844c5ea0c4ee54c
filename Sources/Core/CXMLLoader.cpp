// The loader of compiled documents (CObject::loadXMLData, loadXMLStream and loadXMLNode, and the string
// table they share; layout in CXMLTemplate.h) and the reader of in-memory template bodies, which
// builds objects with the same phases.
#include "Core/CInputStream.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CStartup.h"
#include "Platform/Clock.h"

#include <cstdio>
#include <cstring>

namespace qel {

namespace {

constexpr char kErrPoolTooSmall[] =
    "@qelstr_CXMLStringTable_read_PoolTooSmall The string pool of %1 bytes cannot hold %2 string offsets.";
constexpr char kErrPoolTooLarge[] =
    "@qelstr_CXMLStringTable_read_PoolTooLarge The string pool of %1 bytes does not fit the %2 bytes of the "
    "document.";
constexpr char kErrNoHeader[] =
    "@qelstr_CXMLStringTable_read_NoHeader The document of %1 bytes is too short for its string count and "
    "pool size.";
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

// --- What both node readers share: the in-memory one and the compiled one --------------------------

// Makes record (one reference handed over) the template record of a template object, which gets
// postInit and initChilds, never init.
[[nodiscard]] CError* becomeTemplate(CObject* object, CXMLTemplate* record) {
    if (object->templateRecord) object->templateRecord->release();
    object->templateRecord = record;
    QEL_TRY_IN(object->getFullName(), object->postInit());
    QEL_TRY_IN(object->getFullName(), object->initChilds());
    object->state = CObject::stateLoaded;
    return nullptr;
}

// One attribute of a node: empty and "false" values are never set (those defaults live in the code);
// the handler is deferred.
[[nodiscard]] CError* setNodeAttribute(CObject* object, const CString& name, const CString& value) {
    if (value.isEmpty() || value == "false") return nullptr;
    QEL_TRY_IN(object->getFullName(), object->setAttribute(name, value, false));
    return nullptr;
}

// The init and postInit of an element whose attributes are set.
[[nodiscard]] CError* runEarlyPhases(CObject* object) {
    QEL_TRY_IN(object->getFullName(), object->init());
    QEL_TRY_IN(object->getFullName(), object->postInit());
    return nullptr;
}

// The initChilds of an element whose children are loaded.
[[nodiscard]] CError* runLatePhases(CObject* object) {
    QEL_TRY_IN(object->getFullName(), object->initChilds());
    object->state = CObject::stateLoaded;
    return nullptr;
}

// Creates one child of a node (templates not searched) and reads its node with load(child); a child
// whose node fails is destroyed, a child that became a template is entered in `templates`.
template <class Load>
[[nodiscard]] CError* addNodeChild(CObject* parent, const CString& tag, const CString& name, Load&& load) {
    CObject* child = nullptr;
    QEL_TRY_IN(parent->getFullName(), parent->addChild(&child, tag, name, false));
    if (CError* error = load(child)) {
        error = QEL_WRAP_IN(error, parent->getFullName());
        child->destroy();
        return error;
    }
    if (child->templateRecord) parent->templates.findOrInsert(child->getShortName())->value = child;
    return nullptr;
}

} // namespace

// --- String table ---------------------------------------------------------------------------------

CError* CXMLStringTable::decode(uint32_t stringCount, uint32_t poolSize) {
    strings.clear();
    count = 0;
    if (uint64_t(stringCount) * 4 > poolSize)
        return QEL_RAISE_AT(QEL_HERE_AS(kObjectSourcePath), kErrPoolTooSmall, int64_t(poolSize),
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
            return QEL_RAISE_AT(QEL_HERE_AS(kObjectSourcePath), kErrBadString, int64_t(i));
        }
        budget -= uint64_t(static_cast<const uint8_t*>(terminator) - (pool + offset)) + 1;
        strings.addNew()->fromUTF8Z(reinterpret_cast<const char*>(pool + offset));
    }
    count = stringCount;
    return nullptr;
}

CError* CXMLStringTable::read(CInputStream* stream) {
    uint32_t stringCount = 0, poolSize = 0;
    QEL_TRY_AT(QEL_HERE_AS(kObjectSourcePath), stream->readUInt32(&stringCount));
    QEL_TRY_AT(QEL_HERE_AS(kObjectSourcePath), stream->readUInt32(&poolSize));
    if (poolSize > uint32_t(INT32_MAX))
        return QEL_RAISE_AT(QEL_HERE_AS(kObjectSourcePath), kErrPoolTooLarge, int64_t(poolSize),
                            int64_t(INT32_MAX));
    // The pool grows with the bytes that really arrive, so a damaged size fails at the stream's end.
    QEL_TRY_AT(QEL_HERE_AS(kObjectSourcePath), stream->readGrowing(ownedPool, int32_t(poolSize)));
    pool = ownedPool.data;
    borrowed = 0;
    return decode(stringCount, poolSize);
}

CError* CXMLStringTable::readInPlace(const uint8_t* data, uint64_t size, const uint8_t** nodeData) {
    if (size < 8) return QEL_RAISE_AT(QEL_HERE_AS(kObjectSourcePath), kErrNoHeader, int64_t(size));
    const uint32_t stringCount = loadLE32(data);
    const uint32_t poolSize = loadLE32(data + 4);
    if (poolSize > size - 8)
        return QEL_RAISE_AT(QEL_HERE_AS(kObjectSourcePath), kErrPoolTooLarge, int64_t(poolSize),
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
    QEL_TRY_IN(getFullName(), reader.open(name));
    QEL_TRY_IN(getFullName(), loadXMLStream(&reader, name, runPhases));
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
    const uint64_t started = processStartTime();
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
        const uint8_t* body = cursor.pos;
        cursor.pos += bodySize;
        return becomeTemplate(this, new CXMLTemplate(*rootTag, table, body, bodySize, inPlace));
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
            if (CError* error = setNodeAttribute(this, *name, *value)) return error;
        }
    }
    if (runPhases) {
        if (CError* error = runEarlyPhases(this)) return error;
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
            if (CError* error = addNodeChild(this, *childTag, *childName, [&](CObject* child) {
                    return child->loadXMLNode(cursor, table, inPlace, true, false, false, false);
                }))
                return error;
        }
    }
    return runPhases ? runLatePhases(this) : nullptr;
}

// --- Template bodies --------------------------------------------------------------------------------

CError* CObject::loadTemplateNode(const CTemplateNode& node, bool runPhases, bool skipAttributes,
                                  bool skipChildren) {
    if (node.nestedTemplate) {
        node.nestedTemplate->retain();
        return becomeTemplate(this, node.nestedTemplate);
    }
    if (!skipAttributes) {
        for (int32_t i = 0; i < node.attrNames.size(); ++i)
            if (CError* error = setNodeAttribute(this, *node.attrNames[i], *node.attrValues[i])) return error;
    }
    if (runPhases) {
        if (CError* error = runEarlyPhases(this)) return error;
    }
    if (!skipChildren) {
        for (const CTemplateNode* childNode : node.children) {
            if (CError* error = addNodeChild(this, childNode->tag, childNode->name, [&](CObject* child) {
                    return child->loadTemplateNode(*childNode, true, false, false);
                }))
                return error;
        }
    }
    return runPhases ? runLatePhases(this) : nullptr;
}

CError* CObject::loadTemplateBody(bool skipAttributes, bool skipChildren) {
    CXMLTemplate* record = templateSource->templateRecord;
    if (!record->isCompiled()) return loadTemplateNode(record->root, false, skipAttributes, skipChildren);
    // A compiled body is read with its document's strings; a template nested in it stays in place
    // when this one does.
    CXMLCursor cursor = record->bodyCursor();
    return loadXMLNode(cursor, record->table, record->inPlace, false, true, skipAttributes, skipChildren);
}

} // namespace qel
