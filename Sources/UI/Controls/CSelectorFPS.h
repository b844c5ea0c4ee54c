// qel::CSelectorFPS ("ui:selector-fps"): a selector whose button titles are numbers, bound to one stored
// setting such as the frame rate. The document binds "value" to the setting (a brace reference to a
// shared attribute); the button whose title reads as that number becomes active (a title that is no
// number counts as 0), none when no title matches. A click on another button writes that button's title,
// unchanged, through the shared attribute named by "shared-attribute"; the stored text comes back as
// "value" and the same button matches, so nothing is written twice. Setting "active-button" or "value"
// never writes. A click while "shared-attribute" names nothing changes only the buttons and logs the
// missing reference.
//
// Threads: the user-interface thread.
// Library: qel_controls.
#pragma once

#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelector.h"

namespace qel {

inline constexpr const char* kTagSelectorFPS = "ui:selector-fps";
// The source path the frame-rate selector's bindings report.
inline constexpr char kSelectorFPSSourcePath[] = "Sources/UI/Controls/CSelectorFPS";

class CSelectorFPS : public CSelector {
public:
    // The bound setting (the value lists' "value") and the shared attribute's path (the button's).
    static constexpr const char* kAttrValue = qel::kAttrValue;
    static constexpr const char* kAttrSharedAttribute = qel::kAttrSharedAttribute;

    CSelectorFPS() = default;
    ~CSelectorFPS() override;

    // The selector's children and buttons, then the shared-attribute reference and the match of "value".
    [[nodiscard]] CError* initChilds() override;
    // The base's choice; a change by the user writes the chosen button's title.
    [[nodiscard]] CError* setActiveButton(int32_t index, bool fromUser) override;

    [[nodiscard]] virtual CError* attrValue(CAttrValue* value);
    QEL_VIEW_ATTR_BINDING_AT(CSelectorFPS, attrValue, kSelectorFPSSourcePath)

    // Makes the first button whose title reads as "value" active, or none.
    [[nodiscard]] CError* syncFromValue();

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CSelectorFPS(); }

    CTarget<CSharedAttribute*> sharedAttribute;
};

} // namespace qel
