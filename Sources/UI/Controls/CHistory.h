// qel::CHistory ("ui:history"): shows the audio side's undo history and moves through it. It keeps no
// history of its own: the rows (row 0 "Undo history start", then one title per undo entry) and the
// position p (the number of entries applied, 0 = everything undone) live in the interface client
// ("interface-client"), which raises "undo-history-changed" whenever a new history arrives; the view then
// refreshes ("history-change"): the child value list ".history-list" takes the rows, the select button
// ".button-select" (only with "is-log-enabled") takes p as "selected-item", and the buttons ".button-undo"
// and ".button-redo" are disabled at the ends (both without rows or without a position).
//
// Every move is one message through the client. "undo-clicked" and "redo-clicked" send a step, -1 or +1
// ("step-undo-history"), which the audio side applies to the position it holds when the step arrives:
// the client's p lags behind edits whose "update-undo-history" is still on its way, and a position taken
// from it would undo those edits too. "popup-result" sends the row "index" ("set-undo-history-pos", 0
// when it is no number): a row is what the user saw. The buttons' disabled state is the only guard: a
// step past either end is ignored by the audio side, as is any position beyond the entries. The view's
// own "popup-result" handling (commands, result target) does not run here.
//
// Threads: the user-interface thread only.
// Library: qel_controls.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CTarget.h"
#include "UI/CValueList.h"
#include "UI/CView.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagHistory = "ui:history";
// The source path the view's bindings and operations report.
inline constexpr char kHistorySourcePath[] = "Sources/UI/Controls/CHistory";

class CHistory : public CView {
public:
    static constexpr const char* kAttrIsLogEnabled = "is-log-enabled";
    static constexpr const char* kEventHistoryChange = "history-change";
    static constexpr const char* kEventRedoClicked = "redo-clicked";
    static constexpr const char* kEventUndoClicked = "undo-clicked";
    static constexpr const char* kPathButtonUndo = ".button-undo";
    static constexpr const char* kPathButtonRedo = ".button-redo";
    static constexpr const char* kPathButtonSelect = ".button-select";
    static constexpr const char* kPathHistoryList = ".history-list";
    // The client's position while it holds none.
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

    CHistory() = default;
    ~CHistory() override;

    // The view's children, then the buttons and the list (each must exist), then the client reference,
    // whose first resolution refreshes.
    [[nodiscard]] CError* initChilds() override;
    // Jumps to the row "index" (0 when it is no number); nothing else of the view's handling runs.
    [[nodiscard]] CError* onPopupResult(CEventParams* params) override;

    // Refreshes the list, the select button and the buttons from the client.
    [[nodiscard]] virtual CError* onHistoryChange();
    [[nodiscard]] virtual CError* onRedoClicked();
    [[nodiscard]] virtual CError* onUndoClicked();
    QEL_VIEW_EVENT_BINDING_AT(CHistory, onHistoryChange, kHistorySourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CHistory, onRedoClicked, kHistorySourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CHistory, onUndoClicked, kHistorySourcePath)

    // Disables the buttons at the ends of the history, both without rows or without a position.
    [[nodiscard]] CError* updateButtons(uint32_t position);

    CObject* getUndoButton() const { return undoButton; }
    CObject* getSelectButton() const { return selectButton; }
    CObject* getRedoButton() const { return redoButton; }
    CValueList* getHistoryList() const { return historyList; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CHistory(); }

private:
    CObject* undoButton = nullptr;
    CObject* selectButton = nullptr;
    CObject* redoButton = nullptr;
    CValueList* historyList = nullptr;
    CTarget<CAudioInterfaceClient*> interfaceClient;
};

} // namespace qel
