// qel::CSelectorSharedAttr ("ui:selector-shared-attr"): a selector whose button index stands for an
// integer setting, the index plus "value-incr" (0 when absent; the oversampling row uses -1, so its
// buttons stand for -1 to 2). The document binds "value" to the setting (a brace reference to a shared
// attribute); button "value" minus the increment becomes active, none when that is outside the buttons.
// A click on another button writes the decimal text of its index plus the increment through the shared
// attribute named by "shared-attribute". Setting "active-button" or "value" never writes. A click while
// "shared-attribute" names nothing changes only the buttons and logs the missing reference; a release
// without a usable index clears the row and writes nothing.
//
// Threads: the user-interface thread.
// Library: qel_controls.
#pragma once

#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelector.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagSelectorSharedAttr = "ui:selector-shared-attr";
// The source path the shared-attribute selector's bindings report.
inline constexpr char kSelectorSharedAttrSourcePath[] = "Sources/UI/Controls/CSelectorSharedAttr";

class CSelectorSharedAttr : public CSelector {
public:
    // The bound setting (the value lists' "value") and the shared attribute's path (the button's).
    static constexpr const char* kAttrValue = qel::kAttrValue;
    static constexpr const char* kAttrSharedAttribute = qel::kAttrSharedAttribute;
    static constexpr const char* kAttrValueIncr = "value-incr";

    CSelectorSharedAttr() = default;
    ~CSelectorSharedAttr() override;

    // The view's init, then "value-incr".
    [[nodiscard]] CError* init() override;
    // The selector's children and buttons, then the shared-attribute reference and "value" applied.
    [[nodiscard]] CError* initChilds() override;
    // The base's choice; a change by the user writes the index plus the increment.
    [[nodiscard]] CError* setActiveButton(int32_t index, bool fromUser) override;

    [[nodiscard]] virtual CError* attrValue(CAttrValue* value);
    QEL_VIEW_ATTR_BINDING_AT(CSelectorSharedAttr, attrValue, kSelectorSharedAttrSourcePath)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CSelectorSharedAttr(); }

    CTarget<CSharedAttribute*> sharedAttribute;
    int32_t valueIncrement = 0;

private:
    // "active-button" = value - increment, with its handler run.
    [[nodiscard]] CError* selectValue(int32_t value);
};

} // namespace qel
