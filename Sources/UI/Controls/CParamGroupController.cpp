/*
 * Runs copy and reset commands over a list of parameter bridges. initChilds builds that list,
 * commands, from the child objects; each command handler then resolves the selector for the target
 * group and the client for undo, walks the list and hands the finished undo entry to the client.
 * The entries are references resolved at the time of use, owned by the controller and deleted in
 * releaseLinks or the destructor.
 */
#include "UI/Controls/CParamGroupController.h"

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CVizExchange.h"

namespace qel {

CParamGroupController::~CParamGroupController() {
    interfaceClient.unlink();
    groupSelector.unlink();
    deleteCommands();
}

void CParamGroupController::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventCopyGroupFrom, &onCopyGroupFrom_binding);
    info->bindEvent(kEventGroupChange, &onGroupChange_binding);
    info->bindEvent(kEventResetGroup, &onResetGroup_binding);
}

void CParamGroupController::deleteCommands() {
    // Deletes from the end, so no remaining entry has to move; a second call finds an empty array
    // and does nothing.
    for (int32_t i = commands.size() - 1; i >= 0; --i) commands.deleteAt(i);
}

CError* CParamGroupController::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrInterfaceClient));
    interfaceClient.required = true;
    groupSelector.init(this, CString(), CString(), nullptr, CString(kAttrGroupSelector));
    groupSelector.required = true;
    for (CObject* child : children) {
        // "bridge" takes precedence: a child that has both attributes adds its bridge and its
        // "object" is not looked at.
        const CString bridgePath = child->getAttrString(kAttrBridge);
        if (!bridgePath.isEmpty()) {
            auto* target = new CTarget<CParamBridge*>();
            // The child, not the controller, is the owner of the reference.
            target->init(child, bridgePath, CString(), nullptr, CString());
            commands.add(target);
            continue;
        }
        const CString objectPath = child->getAttrString(kAttrObject);
        if (objectPath.isEmpty()) continue;
        auto* other = dynamic_cast<CParamGroupController*>(findObject(objectPath));
        // A missing object, one of another type and the controller itself are all skipped.
        // Importing from itself would append to the array the loop below is walking.
        if (!other || other == this) continue;
        // Copies the entries present now; what the other controller adds later is not seen, so the
        // order of initialisation matters.
        for (CTarget<CParamBridge*>* entry : other->commands) {
            auto* copy = new CTarget<CParamBridge*>();
            // Each copy is a reference of its own with the original owner and lookup name, so
            // deleting either controller's entries leaves the other's valid.
            copy->init(entry->owner, entry->getLookupName(), CString(), nullptr, CString());
            commands.add(copy);
        }
    }
    return nullptr;
}

void CParamGroupController::releaseLinks() {
    // The references go before the base class releases its links.
    deleteCommands();
    CObject::releaseLinks();
}

CError* CParamGroupController::onGroupChange(CEventParams*) {
    return nullptr;
}

CError* CParamGroupController::onCopyGroupFrom(CEventParams* params) {
    const auto* node = params ? params->findC(kParamText) : nullptr;
    CString text = node ? node->value.getString() : CString();
    // Takes what follows the last separator: "Lead;3" becomes "3", and text without a separator is
    // used whole. Unreadable text becomes 0 and is dropped by the range test below.
    const int32_t cut = text.findLast(CString(kGroupSeparator));
    if (cut >= 0) text = text.mid(cut + 1);
    const int32_t k = text.toInt(0);
    CParamGroupSelector* selector = groupSelector.resolve();
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!selector || !client) return nullptr;
    const int32_t target = selector->getSelectedGroup();
    // No selected group: there is no group to name or to write.
    if (k < 1 || target < 0) return nullptr;
    // The event counts groups from 1, the bridges from 0: "3" is source 2. Copying a group onto
    // itself ends here, before an undo entry is made.
    const int32_t source = k - 1;
    if (source == target) return nullptr;
    // With groups named A and B this reads "Group A to B copy", and "Group A to B copy (EQ)" when
    // the title attribute is "EQ".
    CString title = CString(kTextGroup) + formatGroupName(client, source) + CString(kTextTo) +
                    formatGroupName(client, target) + CString(kTextCopy);
    const CString own = getAttrString(kAttrTitle);
    if (!own.isEmpty()) title = title + CString(kTextOpen) + own + CString(kTextClose);
    // One undo id is shared by all the bridges, which makes the whole copy a single undo step.
    const uint32_t undo = client->createUndoData(title, 0, kNoUndo);
    for (CTarget<CParamBridge*>* entry : commands)
        if (CParamBridge* bridge = entry->resolve()) bridge->changeParam(source, target, undo);
    // Submitted after the last bridge has written, and just when an entry was really created.
    if (undo != kNoUndo) client->submitUndoData(undo, CString());
    return nullptr;
}

CError* CParamGroupController::onResetGroup() {
    CParamGroupSelector* selector = groupSelector.resolve();
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!selector || !client) return nullptr;
    const int32_t group = selector->getSelectedGroup();
    if (group < 0) return nullptr;
    const CString own = getAttrString(kAttrTitle);
    const CString name = formatGroupName(client, group);
    // For a group named A: "Group A reset" without a title of its own, "EQ (A) reset" with the
    // title "EQ".
    const CString title = own.isEmpty()
                              ? CString(kTextGroup) + name + CString(kTextReset)
                              : own + CString(kTextOpen) + name + CString(kTextClose) + CString(kTextReset);
    const uint32_t undo = client->createUndoData(title, 0, kNoUndo);
    // The negative case was rejected above, so the cast to an unsigned group index below keeps the
    // value.
    for (CTarget<CParamBridge*>* entry : commands)
        if (CParamBridge* bridge = entry->resolve())
            bridge->resetParam(uint32_t(group), kNoUndo, undo, false, false);
    if (undo != kNoUndo) client->submitUndoData(undo, CString());
    return nullptr;
}

} // namespace qel
