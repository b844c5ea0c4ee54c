// qel::CCabSelector ("ui:cab-selector"): chooses the tape impulse the audio side convolves with, one of
// the internal impulses of a file set ("fileset", index N > 0 for the entry with id N) or a sound file
// (index 0, file mode, the file named by the file-name parameter). It never opens an impulse file: it
// lists names and sets parameters; the convolver's loader reads the file.
//
// Parameters (children, registered by relative name, each required): ".ui-param-cab-index",
// ".ui-param-cab-filename", ".ui-param-cab-status". A change of the index from anywhere (host, preset,
// undo, this view) rebuilds the rows of the value list "impulse-list-path" ("name;id", files "name;0")
// and the drop-down's "selected-item" and "title" ("dropdown-button-path"). In file mode the rows are the
// sound files beside the current file ("wav", "w64", "rf64", "bwf", "aif", "aiff", names starting with
// "." left out), sorted by byte order; a path without a folder lists nothing.
//
// Events: "select-impulse" ("text" = a row: an internal row sets the index in one gesture, a file row
// loads that file), "next-impulse" and "prev-impulse" (step with wrap-around; nothing for a single file
// or an index without an entry), "load-impulse" (the file dialog, answered by "on-load-impulse", which
// runs "perform-load-impulse" with "filename" and "path"), "reset-file" (the first internal impulse). A
// file load is one undo entry "Impulse file load" setting the file name and index 0.
//
// With "is-load-row-shown" the rows end, after a separator row, with "Load impulse file...", whose choice
// opens the file dialog as "load-impulse" does (a wheel or extra-button step onto it does nothing); in
// file mode the internal rows follow the files, after a separator, so a user can go back to them.
//
// Title: the drop-down names what the audio side plays: the internal impulse of the index, the file's
// name in file mode (an empty file slot with "is-load-row-shown": the load row's text), "None" for
// an index the set has no entry for (the convolver loads nothing then). In file mode the view's hint (as
// the document gives it) goes on with the file's name.
//
// Status: the text view "status-path" (when it names one) shows the status parameter's text as given;
// while that text is the load error the drop-down holds its view state "error" (its own colours) and
// the hint ends with "Load error: <reason>.", and a load this view started that ends in the load error
// opens the view's error popup once. A user file that cannot be used (the load error followed by ": "
// and the reason) opens the popup with its name, folder and reason once in the process when a state,
// preset or host names the file or an editor opens on it, so that a message the user closed does not
// come back with every opening of the editor; the drop-down keeps showing the file's name.
//
// Threads: the user-interface thread only.
// Library: qel_controls.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CTarget.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/Controls/CButton.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CFileSet;

inline constexpr const char* kTagCabSelector = "ui:cab-selector";
// The source path the selector's bindings and operations report.
inline constexpr char kCabSelectorSourcePath[] = "Sources/UI/Controls/CCabSelector";

class CCabSelector : public CView, public CUIParamUpdateHandler {
public:
    static constexpr const char* kAttrIsShowFileButton = "is-show-file-button";
    static constexpr const char* kAttrImpulseListPath = "impulse-list-path";
    static constexpr const char* kAttrStatusPath = "status-path";
    static constexpr const char* kAttrButtonResetFilePath = "button-reset-file-path";
    static constexpr const char* kAttrIsLoadRowShown = "is-load-row-shown";
    static constexpr const char* kEventLoadImpulse = "load-impulse";
    static constexpr const char* kEventNextImpulse = "next-impulse";
    static constexpr const char* kEventPerformLoadImpulse = "perform-load-impulse";
    static constexpr const char* kEventPrevImpulse = "prev-impulse";
    static constexpr const char* kEventResetFile = "reset-file";
    static constexpr const char* kEventSelectImpulse = "select-impulse";
    static constexpr const char* kEventOnLoadImpulse = "on-load-impulse";
    static constexpr const char* kPathParamIndex = ".ui-param-cab-index";
    static constexpr const char* kPathParamFilename = ".ui-param-cab-filename";
    static constexpr const char* kPathParamStatus = ".ui-param-cab-status";
    static constexpr const char* kPrefixInternal = "Internal: ";
    static constexpr const char* kFileRowId = "0";
    static constexpr const char* kRowLoadFile = "Load impulse file...";
    static constexpr const char* kTitleNoImpulse = "None";
    static constexpr const char* kHintFile = " File: ";
    // The hint's last sentence while the impulse cannot be used: "Load error: <reason>."
    static constexpr const char* kHintLoadError = "Load error";
    static constexpr const char* kTitleFileLoad = "Impulse file load";
    // The convolver's status after a failed load, as it writes it.
    // (The audio side's library lies above this one: the text is spelled here again.)
    static constexpr const char* kStatusLoadError = "[B]Load error[/B]";
    static constexpr const char* kErrFileLoad = "Unsupported file or file read error.";
    // A user file the audio side cannot use: its name, folder and the reason the status carries.
    static constexpr const char* kMsgFileFailed = "Load error: the impulse file '";
    static constexpr const char* kFolderKey = "/defpath-impulse";
    // The sound files offered: extension and description.
    struct TFileType {
        const char* extension;
        const char* description;
    };
    static const TFileType kFileTypes[6];

    CCabSelector() = default;
    ~CCabSelector() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;

    [[nodiscard]] virtual CError* onLoadImpulse();
    [[nodiscard]] virtual CError* onNextImpulse();
    [[nodiscard]] virtual CError* onPerformLoadImpulse(CEventParams* params);
    [[nodiscard]] virtual CError* onPrevImpulse();
    [[nodiscard]] virtual CError* onResetFile();
    [[nodiscard]] virtual CError* onSelectImpulse(CEventParams* params);
    QEL_VIEW_EVENT_BINDING_AT(CCabSelector, onLoadImpulse, kCabSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CCabSelector, onNextImpulse, kCabSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CCabSelector, onPerformLoadImpulse, kCabSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CCabSelector, onPrevImpulse, kCabSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CCabSelector, onResetFile, kCabSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CCabSelector, onSelectImpulse, kCabSelectorSourcePath)

    [[nodiscard]] CError* onUIParamEntryChange(const TEntryChange& change) override;
    [[nodiscard]] CError* onUIParamActivityChecked(bool active) override;

    // Rows (when the mode or folder changed, or first), the drop-down's selection and title, the reset
    // button's disabled state.
    [[nodiscard]] CError* rebuildList();
    // The status text into the status view; the drop-down's "error" state; the popup of a failed load.
    [[nodiscard]] CError* updateStatus();
    // The popup text of a user file that cannot be used, from the status that says why.
    CString fileFailureText(const CString& status);
    // What the load error's status says after the error itself (empty when it says nothing more).
    static CString failureReasonOf(const CString& status);
    // The view's hint: the document's, the file's name in file mode, the load error while there is one.
    [[nodiscard]] CError* applyHint();
    // Records a message about a failure for the rest of the process; false when it was told already.
    static bool tellOnce(const CString& text);
    [[nodiscard]] CError* selectNext(int32_t step);
    // One undo entry: the file name and index 0.
    void loadImpulseFile(const CString& path);
    void setInternalImpulse(int32_t id, bool ownGesture);
    void collectSiblingFiles();
    static void sortFileList(CArray<CString*>& files);
    CString getImpulseFilePath();
    // Folder up to and including the last "/", and the name after it; both empty without a "/".
    static void splitPath(const CString& path, CString& folder, CString& name);

    int32_t getCurrentIndex() const { return currentIndex; }
    const CArray<CString*>& getSiblingFiles() const { return siblingFiles; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CCabSelector(); }

private:
    // The parameter of a slot while the handler reports its parameters active, else null.
    CUIParam* usableParam(int32_t slot) const;
    [[nodiscard]] CError* onIndexChange();

    int32_t currentIndex = -1;
    CTarget<CView*> dropdown;
    CArray<CString*> siblingFiles;
    const CFileSet* impulseSet = nullptr;
    CTarget<CValueList*> impulseList;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool showFileButton = false;
    bool loadRowShown = false;
    bool filesDirty = true;
    int32_t lastBuiltIndex = -1;
    CString lastFolder;
    CUIParamEditGroup editGroup;
    CTarget<CView*> resetButton;
    CTarget<CView*> statusView;
    int32_t indexSlot = -1;
    int32_t filenameSlot = -1;
    int32_t statusSlot = -1;
    // A load this view asked for waits for its outcome (the popup of a failure comes once).
    bool awaitingLoad = false;
    CString lastStatus;
    // The hint as the document gives it, before a file's name joins it; with the file's name.
    CString baseHint;
    CString fileHint;
    // The status is the load error, and what it says after it.
    bool loadFailed = false;
    CString failureReason;
};

} // namespace qel
