/*
 * Fills a fixed array of fonts, one slot per style, from the children flagged as font styles, and
 * lists the creators of the resource objects.
 */
#include "UI/Resources/CFontObject.h"

#include "UI/Resources/CFileSetObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qel {

CObject* createFontObject() {
    return new CFontObject();
}

CFontObject::~CFontObject() {
    fonts.deleteAll();
}

CError* CFontObject::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    while (fonts.count > styleCount) fonts.deleteAt(fonts.count - 1);
    while (fonts.count < styleCount) fonts.add(nullptr);
    for (CObject* child : children) {
        if (!child->getAttrBool(kAttrIsFontStyle)) continue;
        const CString style = child->getShortName();
        // The position in kStyleNames is also the index in fonts, so both must keep the same
        // order.
        int32_t slot = -1;
        for (int32_t i = 0; i < styleCount && slot < 0; ++i)
            if (style == kStyleNames[i]) slot = i;
        if (slot < 0) return QEL_RAISE_IN(getFullName(), kErrUnknownFontStyle, style);
        auto* font = new CFont();
        // When two children name the same style, the later one replaces the earlier.
        delete fonts[slot];
        // Stored before loading, so the destructor frees the font even if the load fails.
        fonts[slot] = font;
        QEL_TRY_IN(getFullName(), font->load(child->getAttrString(kAttrFile)));
    }
    return nullptr;
}

const CCreatorEntry resourceObjectCreatorTable[] = {
    {kTagFileSetObject, createFileSetObject, CFileSetObject::initClassInfo},
    {kTagFontObject, createFontObject, CObject::initClassInfo},
    {kTagImageSetObject, createImageSetObject, CImageSetObject::initClassInfo},
    {nullptr, nullptr, nullptr},
};

} // namespace qel
