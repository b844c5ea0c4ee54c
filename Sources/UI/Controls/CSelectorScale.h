// qel::CSelectorScale ("ui:selector-scale"): chooses the editor's user-interface scale. It draws
// nothing; its drop-down button (named by "dropdown-button-path") shows "scale" as a whole percentage
// ("125%") and selects the row of the value list ".ui-scale-titles" whose text before the last ";"
// equals it (no match keeps the selection). The button's popup result runs "select-scale" with the
// chosen row ("125%;1.25") as "text": the number after the ";" is stored, with four decimals, through
// the shared attribute named by "shared-attribute" ("shared-attribute2" must resolve too). While the
// user-interface root's "VisualScale" gives no scale (windows then take the stored one), every
// registered window that is not closing first stores its position ("update-window-scale" mode 1) and,
// after the store, applies the new scale (mode 2); a window failing mode 1 leaves the store unchanged.
//
// "scale" and "scale2" refresh the button; "scale-usesr" refreshes it and applies "scale" again. A
// scale that is not a positive number (a row "x;abc" or "x;0", "scale-usesr" without "scale") is never
// stored nor sent to the windows: one console line says so.
//
// Threads: the user-interface thread.
// Library: qel_controls.
#pragma once

#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/Controls/CButton.h"
#include "UI/SharedNames.h"

namespace qel {

inline constexpr const char* kTagSelectorScale = "ui:selector-scale";
// The source path the scale selector's bindings report.
inline constexpr char kSelectorScaleSourcePath[] = "Sources/UI/Controls/CSelectorScale";
inline constexpr char kMsgScaleNotPositive[] = "User-interface scale not applied: not a positive number";

class CSelectorScale : public CView {
public:
    static constexpr const char* kAttrScale = "scale";
    static constexpr const char* kAttrScale2 = "scale2";
    static constexpr const char* kAttrScaleUsesr = "scale-usesr";
    static constexpr const char* kAttrSharedAttribute = qel::kAttrSharedAttribute;
    static constexpr const char* kAttrSharedAttribute2 = "shared-attribute2";
    static constexpr const char* kEventSelectScale = "select-scale";
    static constexpr const char* kParamText = qel::kParamText;
    static constexpr const char* kPathTitles = ".ui-scale-titles";
    static constexpr const char* kPercentSuffix = "%";
    // The stored scale keeps four decimals.
    static constexpr uint32_t kStoredDecimals = 4;
    static constexpr double kStoredFactor = 10000.0;

    CSelectorScale() = default;
    ~CSelectorScale() override;

    // The view's children, then the three references and the button's first title.
    [[nodiscard]] CError* initChilds() override;

    [[nodiscard]] virtual CError* attrScale(CAttrValue* value);
    [[nodiscard]] virtual CError* attrScale2(CAttrValue* value);
    [[nodiscard]] virtual CError* attrScaleUsesr(CAttrValue* value);
    [[nodiscard]] virtual CError* onSelectScale(CEventParams* params);
    QEL_VIEW_ATTR_BINDING_AT(CSelectorScale, attrScale, kSelectorScaleSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CSelectorScale, attrScale2, kSelectorScaleSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CSelectorScale, attrScaleUsesr, kSelectorScaleSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CSelectorScale, onSelectScale, kSelectorScaleSourcePath)

    // Shows "scale" on the button and selects its row.
    [[nodiscard]] CError* updateDropdownButton();
    // Stores scale and has the windows follow (see the note at the top).
    [[nodiscard]] CError* applyScale(double scale);

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CSelectorScale(); }

    CTarget<CButton*> dropdownButton;
    CTarget<CSharedAttribute*> sharedAttribute;
    CTarget<CSharedAttribute*> sharedAttribute2;

private:
    // Whether the root's "VisualScale" leaves the windows to the stored scale.
    bool windowsUseStoredScale() const;
    // "update-window-scale" with mode on every registered window that is not closing; the first error.
    [[nodiscard]] CError* updateWindows(int32_t mode);
};

} // namespace qel
