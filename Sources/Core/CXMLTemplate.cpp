#include "Core/CXMLTemplate.h"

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

} // namespace qel
