// qel::CViewColorSlot ("ui:view-color-slot"): a child of a view that names one colour slot of the
// view's colour table (also a shared one). "slot-index" is the slot (0 or more; a negative index fails
// the init), "color" the colour name, made absolute (a leading "/") by "is-color-abs-path". Children are
// initialised after their parent, so a slot child replaces what the view's "color-slots" gave.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CView;

inline constexpr const char* kTagViewColorSlot = "ui:view-color-slot";
inline constexpr const char* kAttrSlotIndex = "slot-index";
inline constexpr const char* kAttrIsColorAbsPath = "is-color-abs-path";
inline constexpr char kErrColorSlotInvalidParent[] =
    "@qelstr_CViewColorSlot_init_InvalidParent Parent object is not a view.";
inline constexpr char kErrColorSlotNegativeIndex[] =
    "@qelstr_CViewColorSlot_init_NegativeIndex The slot-index %1 is negative.";

class CViewColorSlot : public CObject {
public:
    [[nodiscard]] CError* init() override;
    static CObject* create() { return new CViewColorSlot(); }

    CView* ownerView = nullptr;
};

} // namespace qel
