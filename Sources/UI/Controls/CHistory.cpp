/*
 * Mirrors the interface client's undo history into a list, an optional select control and two step
 * buttons. The client's event reaches onHistoryChange, which fills the list and then lets
 * updateButtons work out both disabled flags from the row count and the position. Clicks and popup
 * choices go back through the client and change nothing here; the next history event brings their
 * result. A refresh does nothing until initChilds has stored the list.
 */
#include "UI/Controls/CHistory.h"

#include "Other/CParamInterfaceClient.h"
#include "UI/CVizExchange.h"
#include "UI/Controls/CButton.h"
#include "UI/EventParams.h"

namespace qel {

void CHistory::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindEvent(kEventHistoryChange, &onHistoryChange_binding);
    info->bindEvent(kEventRedoClicked, &onRedoClicked_binding);
    info->bindEvent(kEventUndoClicked, &onUndoClicked_binding);
}

CHistory::~CHistory() {
    interfaceClient.unlink();
}

CError* CHistory::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    // Cleared before the lookups and set again after the last one has succeeded, so a failed
    // lookup leaves all four null and the handlers' null tests hold.
    undoButton = nullptr;
    selectButton = nullptr;
    redoButton = nullptr;
    historyList = nullptr;
    CObject* redo = nullptr;
    CObject* undo = nullptr;
    CValueList* list = nullptr;
    QEL_TRY_IN(getFullName(), findObjectChecked(redo, CString(kPathButtonRedo)));
    QEL_TRY_IN(getFullName(), findObjectChecked(undo, CString(kPathButtonUndo)));
    QEL_TRY_IN(getFullName(), findObjectChecked(list, CString(kPathHistoryList)));
    CObject* select = nullptr;
    if (getAttrBool(kAttrIsLogEnabled))
        QEL_TRY_IN(getFullName(), findObjectChecked(select, CString(kPathButtonSelect)));
    redoButton = redo;
    undoButton = undo;
    historyList = list;
    selectButton = select;
    // The routes first, so that init registers them at the client's path; init then refreshes once.
    interfaceClient.listen(CString(kEventUndoHistoryChanged), CString(kEventHistoryChange));
    interfaceClient.init(this, CString(), CString(kEventHistoryChange), nullptr,
                         CString(::qel::kAttrInterfaceClient));
    return nullptr;
}

CError* CHistory::onHistoryChange() {
    if (!historyList) return nullptr; // before initChilds found the children
    CAudioInterfaceClient* client = interfaceClient.get();
    if (!client) return nullptr;
    const uint32_t position = client->getUndoPosition();
    // The list is filled before the buttons are updated, because updateButtons reads the row count
    // back from it.
    QEL_TRY_IN(getFullName(), historyList->setValues(client->getUndoTitles()));
    // The position doubles as the row index. Without a position, kNoPosition converts to -1 here.
    if (selectButton)
        QEL_TRY_IN(getFullName(), selectButton->setAttributeInt(CString(CButton::kAttrSelectedItem),
                                                                int32_t(position), true));
    QEL_TRY_IN(getFullName(), updateButtons(position));
    return nullptr;
}

CError* CHistory::updateButtons(uint32_t position) {
    if (!historyList || !undoButton || !redoButton) return nullptr;
    const int32_t rows = historyList->getItemCount();
    bool redoDisabled = true;
    bool undoDisabled = true;
    if (rows != 0 && position != kNoPosition) {
        // With 4 rows, position 3 disables redo and position 0 disables undo; with the start row
        // alone both are disabled. Comparing in 64 bits keeps a large unsigned position from
        // turning negative.
        redoDisabled = int64_t(position) == int64_t(rows) - 1;
        undoDisabled = position == 0;
    }
    QEL_TRY_IN(getFullName(),
               redoButton->setAttributeInt(CString(kAttrIsDisabled), redoDisabled ? 1 : 0, true));
    QEL_TRY_IN(getFullName(),
               undoButton->setAttributeInt(CString(kAttrIsDisabled), undoDisabled ? 1 : 0, true));
    return nullptr;
}

CError* CHistory::onUndoClicked() {
    if (CAudioInterfaceClient* client = interfaceClient.get())
        client->stepUndoHistory(-1); // a step, not a position: the client's copy may lag behind edits
    return nullptr;
}

CError* CHistory::onRedoClicked() {
    if (CAudioInterfaceClient* client = interfaceClient.get()) client->stepUndoHistory(1);
    return nullptr;
}

CError* CHistory::onPopupResult(CEventParams* params) {
    int32_t index = 0;
    if (!readEventInt(params, kParamIndex, index)) index = 0;
    if (CAudioInterfaceClient* client = interfaceClient.get()) client->setUndoHistoryPos(uint32_t(index));
    return nullptr;
}

} // namespace qel
