/*
 * Passes a parameter's arrival, usability and value changes to the control by one of two routes,
 * chosen by the flag that registerUIParam sets. Without it, the plain hooks are called directly.
 * With it, performRegisterUIParam ties the parameter to a declared entry, and checkUIParamActivity
 * polls the required entries again on later notifications, so the active state follows the
 * parameters. Entries must be declared before their parameters arrive, because matching happens
 * only on arrival.
 */
#include "UI/CUIParamUpdateHandler.h"

#include "Core/CObject.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"

namespace qel {

void CUIParamUpdateHandler::onRegisterUIParam(CUIParam*) {}
void CUIParamUpdateHandler::onUIParamActive(CUIParam*) {}
void CUIParamUpdateHandler::onUIParamInactive(CUIParam*) {}

CError* CUIParamUpdateHandler::onUIParamChange(CUIParam*, int32_t, int32_t) {
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamEntryChange(const TEntryChange&) {
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamActivityChecked(bool) {
    return nullptr;
}

CUIParam* CUIParamUpdateHandler::getSlotParam(int32_t slot) const {
    const auto* node = entries.find(slot);
    return node ? node->value.param : nullptr;
}

// Slots count up from 0, so the first call returns 0 and the second 1; onUIParamEntryChange later
// gets the same number as its slot.
int32_t CUIParamUpdateHandler::registerUIParam(const CString& path, bool required) {
    registered = true;
    TEntry& entry = entries.findOrInsert(nextSlot)->value;
    entry.required = required;
    entry.name = path;
    return nextSlot++;
}

CError* CUIParamUpdateHandler::performRegisterUIParam(CUIParam* param) {
    if (!registered) {
        onRegisterUIParam(param);
        return nullptr;
    }
    auto* object = dynamic_cast<CObject*>(this);
    if (!object) return QEL_RAISE(kErrHandlerNotObject);
    const CString& fullName = param->getFullName();
    for (auto& node : entries) {
        // The declared name is relative to this control, so it is made absolute before comparing.
        // A parameter that matches no entry is passed over without an error.
        if (object->getAbsolutePath(node.value.name) == fullName) {
            node.value.param = param;
            QEL_TRY(checkUIParamActivity());
            return nullptr;
        }
    }
    return nullptr;
}

CError* CUIParamUpdateHandler::checkUIParamActivity() {
    const bool wasActive = active;
    // With no required entry the state stays true.
    active = true;
    for (auto& node : entries) {
        const TEntry& entry = node.value;
        if (!entry.required) continue;
        const bool fine = entry.param ? entry.param->updateActive() : absentAllowed;
        if (!fine) {
            active = false;
            break;
        }
    }
    // Decided apart from the active state: with a required parameter missing and both
    // absentAllowed and disableWhenAbsent false, the control turns inactive but that entry does
    // not disable the view.
    if (disableWhenAbsent || disableWhenInactive) {
        if (auto* view = dynamic_cast<CView*>(this)) {
            bool disabled = view->getAttrBool(kAttrIsDisabled);
            for (auto& node : entries) {
                const TEntry& entry = node.value;
                if (!entry.required) continue;
                if (!entry.param) {
                    if (absentAllowed) continue;
                    if (disableWhenAbsent) {
                        disabled = true;
                        break;
                    }
                } else if (!entry.param->updateActive() && disableWhenInactive) {
                    disabled = true;
                    break;
                }
            }
            QEL_TRY(view->setDisabled(disabled));
        }
    }
    // Reported on a transition only, after the view's disabled state is set.
    if (active != wasActive) QEL_TRY(onUIParamActivityChecked(active));
    return nullptr;
}

CError* CUIParamUpdateHandler::notifyUIParamActive(CUIParam* param) {
    if (registered) {
        QEL_TRY(checkUIParamActivity());
    } else {
        onUIParamActive(param);
    }
    return nullptr;
}

CError* CUIParamUpdateHandler::notifyUIParamInactive(CUIParam* param) {
    if (registered) {
        QEL_TRY(checkUIParamActivity());
    } else {
        onUIParamInactive(param);
    }
    return nullptr;
}

CError* CUIParamUpdateHandler::handleUIParam(CUIParam* param, int32_t firstElement, int32_t elementCount) {
    if (!registered) {
        QEL_TRY(onUIParamChange(param, firstElement, elementCount));
        return nullptr;
    }
    // Runs first so that the control learns it has become active before it gets the change; while
    // it is inactive, changes are dropped.
    QEL_TRY(checkUIParamActivity());
    if (!active) return nullptr;
    for (auto& node : entries) {
        if (node.value.param != param) continue;
        QEL_TRY(onUIParamEntryChange({firstElement, elementCount, param, node.key}));
        return nullptr;
    }
    return nullptr;
}

} // namespace qel
