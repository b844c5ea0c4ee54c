/*
 * Fills the index-to-name map from the colour-flagged children after the base child phase; lookups
 * return a pointer into that map, or null for an unknown index.
 */
#include "UI/CColorSwatch.h"

namespace qel {

CError* CColorSwatch::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    for (CObject* child : children) {
        if (!child->getAttrBool(kAttrIsColor)) continue;
        colorMap.findOrInsert(child->getAttrInt(kAttrIndex))->value = child->getAttrString(kAttrColor);
    }
    return nullptr;
}

const CString* CColorSwatch::findColorName(int32_t index) const {
    const auto* node = colorMap.find(index);
    return node ? &node->value : nullptr;
}

} // namespace qel
