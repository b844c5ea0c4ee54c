/*
 * Links a drop-down button, a stored scale and the open windows. Changes of the scale attributes
 * flow towards the button through updateDropdownButton; a chosen row flows the other way, from
 * onSelectScale into applyScale, which stores the number and tells the windows before and after.
 * The three references set up in initChilds are resolved again at each use, and a missing one ends
 * the work quietly instead of raising an error.
 */
#include "UI/Controls/CSelectorScale.h"

#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"

#include <cmath>
#include <vector>

namespace qel {

CSelectorScale::~CSelectorScale() = default;

void CSelectorScale::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrScale, &attrScale_binding);
    info->bindAttribute(kAttrScale2, &attrScale2_binding);
    info->bindAttribute(kAttrScaleUsesr, &attrScaleUsesr_binding);
    info->bindEvent(kEventSelectScale, &onSelectScale_binding);
}

CError* CSelectorScale::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    dropdownButton.init(this, CString(), CString(), nullptr, CString(kAttrDropdownButtonPath));
    sharedAttribute.init(this, CString(), CString(), nullptr, CString(kAttrSharedAttribute));
    sharedAttribute2.init(this, CString(), CString(), nullptr, CString(kAttrSharedAttribute2));
    QEL_TRY_IN(getFullName(), updateDropdownButton());
    return nullptr;
}

CError* CSelectorScale::updateDropdownButton() {
    CButton* button = dropdownButton.resolve();
    if (!button) return nullptr;
    // Rounded, not cut, to a whole percentage: 1.25 gives 125, and 1.333 gives 133. The row is
    // then found by comparing this text, so a list title must be spelt exactly like it.
    const int32_t percent = roundToInt32(getAttrReal(kAttrScale) * 100.0);
    const CString title = CString::fromInt(percent) + CString(kPercentSuffix);
    QEL_TRY_IN(getFullName(), button->setAttributeLiteral(CString(kAttrTitle), title, true));

    auto* titles = dynamic_cast<CValueList*>(findObject(CString(kPathTitles)));
    // The title is already set here, so a missing list, or an object of another type at that path,
    // costs only the row selection.
    if (!titles) return nullptr;
    const CString separator(kRowSeparator);
    const CArray<CString*>& entries = titles->getEntries();
    for (int32_t i = 0; i < entries.size(); ++i) {
        const CString& entry = *entries[i];
        const int32_t at = entry.findLast(separator);
        // For the row "125%;1.25" the last separator is at 4 and the text before it is "125%".
        // Rows without a separator are passed over, and the first equal title ends the search.
        if (at < 0 || entry.mid(0, at) != title) continue;
        QEL_TRY_IN(getFullName(), button->setAttributeInt(CString(CButton::kAttrSelectedItem), i, true));
        break;
    }
    return nullptr;
}

bool CSelectorScale::windowsUseStoredScale() const {
    // The windows' own rule: a root scale that is not a positive finite number gives way to the stored.
    const double visual = root ? root->getAttrReal(kAttrVisualScale) : 0.0;
    return !(std::isfinite(visual) && visual > 0.0);
}

CError* CSelectorScale::updateWindows(int32_t mode) {
    if (!windowSharedData) return nullptr;
    // A copy: a window's handler may register or drop windows.
    const std::vector<CString> paths = windowSharedData->getWindowPaths();
    for (const CString& path : paths) {
        CWindowRenderer* window = windowSharedData->findWindowRenderer(path);
        // Each path is looked up only when its turn comes, since an earlier window's handler may
        // have dropped this one; the copied list can therefore hold paths that no longer lead to a
        // window.
        if (!window || windowSharedData->isClosePending(window)) continue;
        CEventParams params;
        params.findOrInsertC(kParamScaleMode)->value.setInt(mode);
        QEL_TRY_IN(getFullName(), window->runEvent(CString(kEventUpdateWindowScale), &params));
    }
    return nullptr;
}

CError* CSelectorScale::applyScale(double scale) {
    CSharedAttribute* shared = sharedAttribute.resolve();
    // Both references are checked before any window is told, so the windows do not prepare for a
    // scale that has nowhere to go.
    if (!shared || !sharedAttribute2.resolve()) return nullptr;
    // Stored with four decimals: a scale that is not positive there is no scale for a window.
    const int64_t stored = std::isfinite(scale) ? roundToInt64(scale * kStoredFactor) : 0;
    if (stored <= 0) {
        CString line = CString(kMsgScaleNotPositive) + CString(kLogNameSeparator) + getFullName();
        CString narrow;
        narrow.copyNarrow(line);
        writeConsole(narrow.cStr());
        return nullptr;
    }
    // Asked once and kept, so both rounds of updateWindows follow the same answer even if a
    // handler changes the root's scale in between.
    const bool updateWindowsToo = windowsUseStoredScale();
    if (updateWindowsToo) QEL_TRY_IN(getFullName(), updateWindows(kScaleModeStorePosition));
    QEL_TRY_IN(getFullName(), shared->setValue(CString::fromFixed(stored, kStoredDecimals)));
    // An error in this second round is returned with the new scale already stored; nothing here
    // puts the old one back.
    if (updateWindowsToo) QEL_TRY_IN(getFullName(), updateWindows(kScaleModeUpdate));
    return nullptr;
}

CError* CSelectorScale::attrScale(CAttrValue*) {
    QEL_TRY_IN(getFullName(), updateDropdownButton());
    return nullptr;
}

CError* CSelectorScale::attrScale2(CAttrValue*) {
    QEL_TRY_IN(getFullName(), updateDropdownButton());
    return nullptr;
}

CError* CSelectorScale::attrScaleUsesr(CAttrValue*) {
    QEL_TRY_IN(getFullName(), updateDropdownButton());
    QEL_TRY_IN(getFullName(), applyScale(getAttrReal(kAttrScale)));
    return nullptr;
}

CError* CSelectorScale::onSelectScale(CEventParams* params) {
    const auto* node = params ? params->findC(kParamText) : nullptr;
    if (!node) return nullptr;
    CArray<CString*> parts;
    node->value.getString().split(parts, kRowSeparator[0], false, true);
    // A row that does not split into exactly two parts is dropped without a console line, unlike
    // one whose second part is not a number.
    if (parts.size() != 2) return nullptr;
    bool ok = false;
    const double scale = parts[1]->toDouble(&ok);
    // A second part that is no number is no scale: applyScale refuses it with its line.
    QEL_TRY_IN(getFullName(), applyScale(ok ? scale : 0.0));
    return nullptr;
}

} // namespace qel
