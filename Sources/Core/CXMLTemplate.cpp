/*
 * Manages what template nodes and records own: a node holds one reference to its nested record,
 * and a record holds one to its string table, each released on destruction.
 */
#include "Core/CXMLTemplate.h"

#include <cstring>

namespace qel {

CTemplateNode::~CTemplateNode() {
    if (nestedTemplate) nestedTemplate->release();
}

CTemplateNode* CTemplateNode::addChild(const CString& childTag, const CString& childName) {
    auto* child = new CTemplateNode(childTag, childName);
    children.add(child);
    return child;
}

CTemplateNode* CTemplateNode::addTemplate(const CString& childName, CXMLTemplate* record) {
    CTemplateNode* child = addChild(CString("template"), childName);
    record->retain();
    child->nestedTemplate = record;
    return child;
}

CXMLTemplate::CXMLTemplate(const CString& rootTag, CXMLStringTable* table, const uint8_t* bytes,
                           uint32_t size, bool keepInPlace)
    : rootTag(rootTag), bodySize(size), table(table) {
    table->retain();
    // An in-place body is only borrowed, so its bytes must outlive the record; otherwise body
    // points into bodyCopy, and the caller's buffer may go.
    if (keepInPlace) {
        inPlace = 1;
        body = bytes;
        return;
    }
    bodyCopy.allocate(int32_t(size));
    bodyCopy.setCountZeroed(int32_t(size));
    if (size) std::memcpy(bodyCopy.data, bytes, size);
    body = bodyCopy.data;
}

CXMLTemplate::~CXMLTemplate() {
    if (table) table->release();
}

} // namespace qel
