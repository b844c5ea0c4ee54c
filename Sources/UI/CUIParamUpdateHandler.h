// qel::CUIParamUpdateHandler: the mix-in through which a control owns user-interface parameters.
//
// Every parent of a CUIParam derives from it beside CObject or CView. In plain mode the control
// overrides onRegisterUIParam, onUIParamActive, onUIParamInactive and onUIParamChange and tells its
// parameters apart itself. In registered mode (the first registerUIParam, in the control's init) the
// control declares the relative paths it expects; each arriving parameter fills the first entry whose
// path names it, the handler keeps the control's active state (every required entry present and
// usable) and the view's disabled state, and reports changes per entry (onUIParamEntryChange).
//
// The disabled state is recomputed at every check from the view's attribute "is-disabled", never
// written back there, so a view is enabled again once its parameters are usable.
//
// Threads: the user-interface thread only; no locks.
// Library: qel_ui.
#pragma once

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qel {

class CUIParam;

inline constexpr const char* kErrHandlerNotObject =
    "@qelstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.";

class CUIParamUpdateHandler : public CCheckedObject {
public:
    struct TEntry {
        bool required = true;
        CString name;
        CUIParam* param = nullptr; // not owned
    };
    struct TEntryChange {
        int32_t firstElement = 0;
        int32_t elementCount = 0; // 0: every element
        CUIParam* param = nullptr;
        int32_t slot = 0;
    };

    ~CUIParamUpdateHandler() override = default;

    // Plain mode.
    virtual void onRegisterUIParam(CUIParam* param);
    virtual void onUIParamActive(CUIParam* param);
    virtual void onUIParamInactive(CUIParam* param);
    [[nodiscard]] virtual CError* onUIParamChange(CUIParam* param, int32_t firstElement,
                                                  int32_t elementCount);
    // Registered mode.
    [[nodiscard]] virtual CError* onUIParamEntryChange(const TEntryChange& change);
    [[nodiscard]] virtual CError* onUIParamActivityChecked(bool active);

    // Declares an expected parameter by relative path; returns its slot.
    int32_t registerUIParam(const CString& path, bool required);
    [[nodiscard]] CError* performRegisterUIParam(CUIParam* param);
    [[nodiscard]] CError* checkUIParamActivity();
    [[nodiscard]] CError* notifyUIParamActive(CUIParam* param);
    [[nodiscard]] CError* notifyUIParamInactive(CUIParam* param);
    [[nodiscard]] CError* handleUIParam(CUIParam* param, int32_t firstElement, int32_t elementCount);

    bool isUIParamActive() const { return active; }
    bool isUIParamRegistered() const { return registered; }
    // The parameter registered under a slot, or null.
    CUIParam* getSlotParam(int32_t slot) const;

    bool active = false;
    bool disableWhenAbsent = true;
    bool disableWhenInactive = true;
    bool absentAllowed = false;
    bool registered = false;
    int32_t nextSlot = 0;
    CTreeMap<int32_t, TEntry> entries;
};

} // namespace qel
