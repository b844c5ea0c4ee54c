// qel::CReadOut ("ui:readout"): a text view that shows one element of a user-interface parameter as
// text and edits it by typing (the text view's edit box), dragging and the wheel.
//
// Sources: "bridge" (with "group-selector") binds a child "ui-param" to a parameter bridge;
// "shared-attribute" (with "shared-attribute-name") binds it to a stored setting. "bridge-def" adds a
// child "ui-param-def" whose text stands in when the main parameter gives none. With
// "needs-ui-param-controller" a gesture controller child "ui-param-controller" drives relative drags
// (unless "is-ui-param-controller-drag-disabled") and wheel steps on the readout's element. A readout
// without a source is a plain text view whose accepted text becomes its "title".
//
// Shown text: the parameter's text of the element (formatted by its converter), else "default-value",
// else the default parameter's text. Titles are stored literally, so a text with braces shows as is.
// A negative element or an inactive parameter disables the readout.
//
// Committing: when the edit box closes with accepted text, the parameter's current text is shown again
// first, then a text that differs from it is sent as one edit (one undo entry); an empty text sends
// "default-value". A text the converter refuses changes nothing, and the current value stays shown.
//
// A cancelled press ("mouse-cancel") ends a running drag as a release does.
//
// Threads: the user-interface thread (drawing is the text view's).
// Library: qel_controls.
#pragma once

#include "UI/CTextView.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/SharedNames.h"

namespace qel {

class CUIParam;
class CUIParamController;

inline constexpr const char* kTagReadOut = "ui:readout";
// The source path that the readout's bindings and errors report.
inline constexpr char kReadOutSourcePath[] = "Sources/UI/Controls/CReadOut";

class CReadOut : public CTextView, public CUIParamUpdateHandler {
public:
    static constexpr const char* kAttrBridgeDef = "bridge-def";
    static constexpr const char* kAttrNeedsController = "needs-ui-param-controller";
    static constexpr const char* kAttrControllerTag = "ui-param-controller-tag";
    static constexpr const char* kAttrIsVerticalController = "is-vertical-controller";
    static constexpr const char* kAttrIsDragDisabled = "is-ui-param-controller-drag-disabled";
    // Attributes of the controller made by the readout.
    static constexpr const char* kAttrControllerIsVertical = "is-vertical";
    static constexpr const char* kAttrControllerUIParam = "ui-param";
    // Children.
    static constexpr const char* kNameUIParamDef = "ui-param-def";
    static constexpr const char* kNameController = "ui-param-controller";
    static constexpr const char* kLogControllerClass =
        "Readout: the controller template does not make a gesture controller; drags and the wheel do nothing";

    CReadOut() = default;
    ~CReadOut() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMouseMove(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;
    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseWheel(CEventParams* params) override;
    [[nodiscard]] CError* onTextChanged() override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    [[nodiscard]] CError* onUIParamChange(CUIParam* param, int32_t first, int32_t count) override;
    [[nodiscard]] virtual CError* attrElement(CAttrValue* value);
    QEL_VIEW_ATTR_BINDING_AT(CReadOut, attrElement, kReadOutSourcePath)

    static void initClassInfo(CClassInfo* info);
    static CObject* create();

    // Applies a new element: nothing without a parameter or for the same element.
    [[nodiscard]] CError* setElement(int32_t e);
    // Disabled while the element is negative or the parameter is missing or inactive.
    [[nodiscard]] CError* updateDisabled();
    // The parameter's text of the element (empty without a parameter or for a negative element).
    CString currentValueText();
    // The default parameter's text of the element (empty without one).
    CString defaultParamText();
    // Shows text as the title, stored literally.
    [[nodiscard]] CError* showTitle(const CString& text);

    CString valueText;
    int32_t element = -1;
    bool sharedAttributeMode = false;
    bool dragDisabled = false;
    CUIParam* uiParam = nullptr;
    CUIParam* uiParamDef = nullptr;
    CUIParamController* controller = nullptr;
};

} // namespace qel
