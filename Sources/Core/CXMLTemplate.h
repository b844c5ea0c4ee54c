// Run-time templates: bodies from which objects are made again and again.
//
// A run-time template is an object of the tree (tag "template", kept in its parent's `templates` map
// under its short name) that holds a qel::CXMLTemplate record. Making an object from a template reads
// the record's root node twice: the object's `init` applies the root's attributes, its `postInit`
// creates the root's children, each child with its own phases. The body is read again for every
// instance, so instances of one template never share objects.
//
// The record keeps its body in memory as a tree of nodes: an element with its tag, name, attribute
// texts in document order and children; a node that carries a record of its own is a nested
// template. Records are shared by reference between the template object and the nodes that hold
// them; the last release frees the record.
//
// Threads: a record is built before it is used and only read afterwards, by the thread that owns the
// tree using it.
#pragma once

#include "Core/CArray.h"
#include "Core/CString.h"

namespace qel {

class CXMLTemplate;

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
    // A record with one reference, held by its creator.
    explicit CXMLTemplate(const CString& rootTag) : rootTag(rootTag) {}

    void retain() { ++references_; }
    // Drops one reference; the last one frees the record.
    void release() {
        if (--references_ == 0) delete this;
    }

    // The tag of the body's root node: the class of the objects made from the template.
    CString rootTag;
    // The body's root node: its attributes and children.
    CTemplateNode root;

private:
    ~CXMLTemplate() override = default;
    uint32_t references_ = 1;
};

} // namespace qel
