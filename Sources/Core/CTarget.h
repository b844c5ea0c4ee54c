// qel::CTarget<T>: a reference from an owner object to a companion object of class *T elsewhere in
// the tree, named by an object path (fixed, or read from one of the owner's attributes).
//
// The reference never keeps its target alive and is never told when it goes: every resolve() and
// get() looks the path up again, and a found object that differs from the last one runs the change
// event on the event owner. Routes carry named events of whatever object holds the path to handlers
// of the owner; they are registered by path, so they need no resolved target, and move along when
// init binds anew. Destroying the reference removes its routes.
//
// Usage (an owner's init, once its attributes are loaded):
//     globals.init(this, "ui.global-settings", "", nullptr, "");
//     globals.required = true;
//     valueList.init(this, "", "", nullptr, "value-list");
//     valueList.listen("values-changed", "rebuild-buttons");
//     if (CGlobalSettings* g = globals.get()) ...   // at each use, never kept
//
// Threads: no lock of its own; used on the thread that initialises its owner and runs its handlers.
// Library: qel_core.
#pragma once

#include "Core/CConsole.h"
#include "Core/CObject.h"
#include "Core/CTreeMap.h"

#include <cstdio>
#include <type_traits>

namespace qel {

constexpr char kTargetViewAreaUpdate[] = "view-area-update";
constexpr char kTargetRequestViewAreaUpdates[] = "request-view-area-updates";

namespace detail {
// One console line of at most 1,023 characters, strings in their 8-bit form.
void writeTargetLine(const char* format, const CString* a, const CString* b);
} // namespace detail

template <class P> class CTarget : public CCheckedObject {
    static_assert(std::is_pointer_v<P>, "CTarget takes a pointer to the target class");
    using Class = std::remove_pointer_t<P>;

public:
    CTarget() = default;
    ~CTarget() override { unlink(); }
    CTarget(const CTarget&) = delete;
    CTarget& operator=(const CTarget&) = delete;

    // Binds to an owner: the path is the owner's attribute attrName, or fixedName when attrName is
    // empty. Moves every stored route to the new path and runs the change event (if any) once.
    void init(CObject* newOwner, const CString& newFixedName, const CString& changeEvent,
              CObject* newEventOwner, const CString& newAttrName) {
        attrName = newAttrName;
        eventName = changeEvent;
        eventOwner = newEventOwner ? newEventOwner : newOwner;
        required = false;
        target = nullptr;
        fixedName = newFixedName;
        owner = newOwner;
        const CString lookup = getLookupName();
        absolutePath = owner ? owner->getAbsolutePath(lookup) : lookup;
        if (owner) {
            for (auto& route : eventRoutes) {
                if (!listenedName.isEmpty())
                    owner->unlistenObject(owner->getAbsolutePath(listenedName), route.key);
                if (!lookup.isEmpty()) owner->listenObject(absolutePath, route.key, route.value);
            }
        }
        listenedName = lookup;
        requestViewAreaUpdates();
    }

    // Routes the target event to the owner's handler (registered now when bound, else by init).
    void listen(const CString& targetEvent, const CString& handlerName) {
        eventRoutes.findOrInsert(targetEvent)->value = handlerName;
        const CString lookup = getLookupName();
        if (!lookup.isEmpty() && owner) {
            absolutePath = owner->getAbsolutePath(lookup);
            owner->listenObject(absolutePath, targetEvent, handlerName);
        }
        if (targetEvent == kTargetViewAreaUpdate) requestsViewAreaUpdates = true;
    }

    // The object of the target class under the path now, or null. A change runs the change event;
    // a required target that is missing is logged.
    P resolve() {
        if (!owner) {
            if (required) logNotFound();
            return nullptr;
        }
        const CString lookup = getLookupName();
        CObject* found = lookup.isEmpty() ? nullptr : owner->findObject(lookup);
        P result = found ? detail::objectAs<Class>(found) : nullptr;
        if (result != target) {
            target = result;
            requestViewAreaUpdates();
        }
        if (required && !target) {
            logNotFound();
            logOwner();
        }
        return target;
    }

    // resolve(), logging a use of a missing target.
    P get() {
        if (P found = resolve()) return found;
        detail::writeTargetLine("NULL pointer usage detected!", nullptr, nullptr);
        logOwner();
        const CString lookup = getLookupName();
        detail::writeTargetLine("ObjectName: %s", &lookup, nullptr);
        return nullptr;
    }

    // The path the reference follows now (the owner's attribute is read afresh).
    CString getLookupName() const {
        if (!owner || attrName.isEmpty()) return fixedName;
        const CAttrValue* value = owner->findAttr(attrName);
        return value ? value->getString() : CString();
    }

    // Runs the change event on the event owner, and asks a found target for view-area updates when a
    // route wants them. Errors are printed and dropped.
    void requestViewAreaUpdates() {
        if (!eventName.isEmpty() && eventOwner) CError::printAndDelete(eventOwner->runEvent(eventName));
        if (requestsViewAreaUpdates && target) {
            if (auto* object = dynamic_cast<CObject*>(target))
                CError::printAndDelete(object->runEvent(CString(kTargetRequestViewAreaUpdates)));
        }
    }

    // Removes the routes from the owner and forgets every binding.
    void unlink() {
        if (!absolutePath.isEmpty() && owner) {
            for (auto& route : eventRoutes) owner->unlistenObject(absolutePath, route.key);
        }
        absolutePath = CString();
        attrName = CString();
        eventName = CString();
        eventOwner = nullptr;
        target = nullptr;
        owner = nullptr;
        required = false;
        requestsViewAreaUpdates = false;
        eventRoutes.clear();
        fixedName = CString();
    }

    CString attrName;
    CString eventName;
    CObject* eventOwner = nullptr;
    bool required = false;
    CString absolutePath;
    P target = nullptr;
    CTreeMap<CString, CString> eventRoutes;
    bool requestsViewAreaUpdates = false;
    CString fixedName;
    CString listenedName;
    CObject* owner = nullptr;

private:
    void logNotFound() const {
        const CString lookup = getLookupName();
        detail::writeTargetLine("Target object not found: %s (attr: %s)", &lookup, &attrName);
    }
    void logOwner() const {
        if (owner) detail::writeTargetLine("Owner: %s", &owner->getFullName(), nullptr);
    }
};

} // namespace qel
