/*
 * Checks the parent and the index before storing one name in the parent view's colour table, which
 * turns it into a colour at its next resolve.
 */
#include "UI/CViewColorSlot.h"

#include "UI/CView.h"
#include "UI/CViewColorTable.h"

namespace qel {

CError* CViewColorSlot::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    ownerView = dynamic_cast<CView*>(parent);
    if (!ownerView) return QEL_RAISE_IN(getFullName(), kErrColorSlotInvalidParent);
    const int32_t index = getAttrInt(kAttrSlotIndex);
    if (index < 0) return QEL_RAISE_IN(getFullName(), kErrColorSlotNegativeIndex, index);
    CString name;
    if (getAttrBool(kAttrIsColorAbsPath)) {
        const char prefix[2] = {kColorAbsolutePrefix, 0};
        name = CString(prefix);
    }
    name = name + getAttrString(kAttrColor);
    // A view without a table is no error; the name is then dropped.
    if (CViewColorTable* table = ownerView->colorTable) table->setSlotName(index, name);
    return nullptr;
}

} // namespace qel
