// Resource objects: the image sets, fonts and file sets of the shared document, each loaded once
// and used by every instance and window through a path from the shared object ("shared::").
//
// qel::CImageSetObject ("imageset") and qel::CFileSetObject ("fileset") load their set when the
// attribute "file" is set (an embedded resource of that name, else a file). A load that fails keeps
// the set loaded before and returns the error with the object's full name; an empty value or a
// read-only object changes nothing. qel::CFontObject ("font", CFontObject.h) loads up to five style
// fonts from its children.
//
// Threads: the main thread, while the shared document loads; afterwards the sets do not change.
// Library: qel_graphics.
#pragma once

#include "Core/CObject.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CFileSetObject.h"

namespace qel {

constexpr char kTagImageSetObject[] = "imageset";

class CImageSetObject : public CObject {
public:
    CImageSetObject() = default;
    ~CImageSetObject() override;

    // Handler of "file": loads the image set the value names.
    [[nodiscard]] virtual CError* attrFile(CAttrValue* value);
    QEL_ATTR_BINDING(CImageSetObject, attrFile)

    static void initClassInfo(CClassInfo* info);

    // An image for inline markup: the set object at setPath (from the shared object), the first key
    // of the range imageName; with fallback the image at key 0 when that key holds none. Null when
    // there is no such loaded set or image.
    static CImage* findImage(const char* setPath, const CString& imageName, bool fallback);

    // The loaded set, null until a load succeeds.
    CImageSet* getImageSet() const { return imageSet; }

    CImageSet* imageSet = nullptr; // owned
};

CObject* createImageSetObject();

} // namespace qel
