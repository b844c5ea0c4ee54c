// Run-time templates and compiled documents: bodies from which objects are made again and again.
//
// A run-time template is an object of the tree (tag "template", kept in its parent's `templates` map
// under its short name) that holds a qel::CXMLTemplate record. Making an object from a template reads
// the record's root node twice: the object's `init` applies the root's attributes, its `postInit`
// creates the root's children, each child with its own phases. The body is read again for every
// instance, so instances of one template never share objects.
//
// A record holds its body in one of two forms:
// - compiled: the raw node bytes of a compiled document (below), read by CObject::loadXMLNode with
//   the document's string table. The bytes stay in place when the document lies in memory that
//   outlives every object made from it (an embedded resource); otherwise the record owns a copy.
// - in memory: a tree of nodes built by code: an element with its tag, name, attribute texts in
//   document order and children; a node that carries a record of its own is a nested template.
//
// A compiled document (little-endian) is a string table followed by a tree of nodes that refer to
// the strings by uint16_t index:
//   uint32_t string count N, uint32_t pool size (offset table included), N x int32_t offsets (relative to the
//   offset table), the NUL-terminated UTF-8 strings, sorted by their bytes and stored without gaps;
//   then the node data: uint16_t tag and uint16_t name index of the root (both 0, the empty string) and the
//   root node. String indexes count in order of first use.
// A node is a uint8_t kind. Kind 0, element: uint16_t attribute count, per attribute uint16_t name and
// uint16_t value index, uint16_t child count, per child uint16_t tag index, uint16_t name index and the
// child's node. Any other kind, run-time template: uint16_t root-tag index, uint32_t body size and the body
// (uint16_t tag index, uint16_t name index 0, the template's root node).
//
// qel::CXMLStringTable holds the decoded strings of one document and is shared by reference between
// the loader and every compiled record of the document; the last release frees it. Every index and
// size read from a document is checked against the data: a damaged document fails with an error and
// never makes the loader read outside it.
//
// Threads: tables and records are built while a document loads or code builds a template, and only
// read afterwards, by the thread that owns the tree using them; references are counted on that
// thread.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace qel {

class CInputStream;
class CXMLTemplate;

// The position in a compiled document's node data and the end of the data it may read.
struct CXMLCursor {
    const uint8_t* pos;
    const uint8_t* end;
};

class CXMLStringTable : public CCheckedObject {
public:
    // A table with one reference and no strings.
    CXMLStringTable() = default;
    CXMLStringTable(const CXMLStringTable&) = delete;
    CXMLStringTable& operator=(const CXMLStringTable&) = delete;

    void retain() { ++references; }
    // Drops one reference; the last one frees the table.
    void release() {
        if (--references == 0) delete this;
    }

    // Reads the uint32_t string count, the uint32_t pool size and the pool from a stream and decodes every
    // string; the table then owns its pool.
    [[nodiscard]] CError* read(CInputStream* stream);
    // Decodes the table at the start of size bytes of data that outlive the table (borrowed = 1) and
    // sets *nodeData to the first byte after the pool.
    [[nodiscard]] CError* readInPlace(const uint8_t* data, uint64_t size, const uint8_t** nodeData);

    // The string of an index, or null when the index is out of range.
    const CString* get(uint32_t index) const { return index < count ? strings[int32_t(index)] : nullptr; }

    uint32_t references = 1;
    uint32_t count = 0;
    const uint8_t* pool = nullptr; // start of the offset table
    uint8_t borrowed = 1;          // 1: the pool lies in the document's own memory
    CArray<CString*> strings;

private:
    ~CXMLStringTable() override = default;
    // Decodes count strings of the pool of poolSize bytes at `pool`.
    [[nodiscard]] CError* decode(uint32_t stringCount, uint32_t poolSize);

    CArray<uint8_t> ownedPool; // the pool when the table owns it
};

// One node of an in-memory template body.
class CTemplateNode : public CCheckedObject {
public:
    CTemplateNode() = default;
    CTemplateNode(const CString& tag, const CString& name) : tag(tag), name(name) {}
    ~CTemplateNode() override;
    CTemplateNode(const CTemplateNode&) = delete;
    CTemplateNode& operator=(const CTemplateNode&) = delete;

    // Appends an attribute text (applied in this order).
    void addAttribute(const CString& attrName, const CString& value) {
        attrNames.add(attrName);
        attrValues.add(value);
    }
    // Appends a child element and returns it.
    CTemplateNode* addChild(const CString& childTag, const CString& childName);
    // Appends a nested run-time template named childName (tag "template") holding record; takes a
    // reference to the record.
    CTemplateNode* addTemplate(const CString& childName, CXMLTemplate* record);

    CString tag;
    CString name;
    CArray<CString*> attrNames;
    CArray<CString*> attrValues;
    COwnedArray<CTemplateNode> children;
    CXMLTemplate* nestedTemplate = nullptr; // counted reference; non-null makes the node a template
};

class CXMLTemplate : public CCheckedObject {
public:
    // An in-memory record with one reference, held by its creator.
    explicit CXMLTemplate(const CString& rootTag) : rootTag(rootTag) {}
    // A compiled record with one reference: takes a reference to table; the body is a size-byte run
    // at bytes, kept in place (the bytes outlive the record) or copied.
    CXMLTemplate(const CString& rootTag, CXMLStringTable* table, const uint8_t* bytes, uint32_t size,
                 bool keepInPlace);
    CXMLTemplate(const CXMLTemplate&) = delete;
    CXMLTemplate& operator=(const CXMLTemplate&) = delete;

    void retain() { ++references_; }
    // Drops one reference; the last one frees the record.
    void release() {
        if (--references_ == 0) delete this;
    }

    bool isCompiled() const { return table != nullptr; }
    // The compiled body as a cursor over its bytes.
    CXMLCursor bodyCursor() const { return CXMLCursor{body, body + bodySize}; }

    // The tag of the body's root node: the class of the objects made from the template.
    CString rootTag;
    // In memory: the body's root node, its attributes and children.
    CTemplateNode root;

    // Compiled: the body's bytes when they do not stay in place.
    CArray<uint8_t> bodyCopy;
    uint8_t inPlace = 0;           // 1: `body` points into the document's memory
    const uint8_t* body = nullptr; // first byte of the body (its uint16_t tag index)
    uint32_t bodySize = 0;
    CXMLStringTable* table = nullptr; // counted reference to the document's strings

private:
    ~CXMLTemplate() override;
    uint32_t references_ = 1;
};

} // namespace qel
