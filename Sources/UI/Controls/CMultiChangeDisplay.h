// qel::CMultiChangeDisplay ("ui:multichange-display"): the framed pop-over a knob or slider shows while
// one gesture changes its parameter in several channel groups. It lists one item per active group (the
// value list named by "active-audio-groups", entries "name;number" with the number counted from 1):
// the group's name and the value text of the edited element ("element") in that group. Showing it
// switches the owner's gesture controller into multi-change; hiding it switches back.
//
// Items are made from the run-time template "multichange-item-tag" inside the child view ".items" and
// kept; surplus ones are hidden and released. The display sits centred above its owner ("owner-path"),
// "offset-y" layout units down (negative: up), kept inside the root view with its right edge winning.
// Our "offset-y" handler only stores the value: the usual offset placement does not apply.
//
// Threads: the user-interface thread; drawing is the frame's.
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"
#include "UI/SharedNames.h"

namespace qel {

class CUIParamController;

inline constexpr const char* kTagMultiChangeDisplay = "ui:multichange-display";

class CMultiChangeDisplay : public CFrame {
public:
    static constexpr const char* kAttrOwnerPath = "owner-path";
    static constexpr const char* kAttrUIParamControllerPath = "ui-param-controller-path";
    static constexpr const char* kAttrMultichangeItemTag = "multichange-item-tag";
    static constexpr const char* kAttrGroupName = "group-name";
    static constexpr const char* kPathItems = ".items";
    static constexpr const char* kNameItem = "item";
    static constexpr char kGroupSeparator = ';';

    CMultiChangeDisplay() = default;
    ~CMultiChangeDisplay() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* attrOffsetY(CAttrValue* value) override;
    [[nodiscard]] virtual CError* attrElement(CAttrValue* value);
    QEL_ATTR_BINDING(CMultiChangeDisplay, attrElement)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CMultiChangeDisplay(); }

    // The owner's gesture starts (true) or ends (false) a multi-change.
    [[nodiscard]] CError* setShown(bool show);
    // Refreshes names, values, layout and place; nothing while hidden.
    [[nodiscard]] CError* updateItems();
    // One name and one value text per active group, in list order.
    [[nodiscard]] CError* collectGroupValues(CArray<CString*>& names, CArray<CString*>& texts);

    int32_t element = 0;
    bool shown = false;
    double offsetY = 0.0;
    CTarget<CView*> owner;
    CTarget<CUIParamController*> controller;
    CArray<CView*> items; // our live items, children of ".items"
};

} // namespace qel
