/*
 * Lets the user pick an impulse, either from a built-in file set or from a sound file of their
 * own, and keeps a drop-down, its list, a hint and a status display in step with three UI
 * parameters. An index of 0 means the user's file, whose path is in the filename parameter; other
 * values are ids in the file set. User actions write the parameters, not currentIndex, which
 * follows when a parameter callback reads the index back. rebuildList then refreshes rows,
 * selection and title, and updateStatus handles the load result. siblingFiles caches the folder of
 * the current file until filesDirty is set.
 */
#include "UI/Controls/CCabSelector.h"

#include "Core/CSystem.h"
#include "Core/CUserMessages.h"
#include "Core/Numeric.h"
#include "Other/CFileSet.h"
#include "UI/CFileDialog.h"
#include "UI/CVizExchange.h"
#include "UI/Resources/CFileSetObject.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace qel {

// Each extension serves twice: as a mask for the folder listing ("wav" becomes "*.wav") and as a
// filter of the file dialog. One table keeps the drop-down and the dialog offering the same kinds
// of file.
const CCabSelector::TFileType CCabSelector::kFileTypes[6] = {
    {"wav", "Wave sound files"}, {"w64", "Wave64 sound files"}, {"rf64", "RF64 sound files"},
    {"bwf", "BWF sound files"},  {"aif", "AIFF sound files"},   {"aiff", "AIFF sound files"},
};

void CCabSelector::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindEvent(kEventLoadImpulse, &onLoadImpulse_binding);
    info->bindEvent(kEventNextImpulse, &onNextImpulse_binding);
    info->bindEvent(kEventPerformLoadImpulse, &onPerformLoadImpulse_binding);
    info->bindEvent(kEventPrevImpulse, &onPrevImpulse_binding);
    info->bindEvent(kEventResetFile, &onResetFile_binding);
    info->bindEvent(kEventSelectImpulse, &onSelectImpulse_binding);
}

CCabSelector::~CCabSelector() {
    statusView.unlink();
    resetButton.unlink();
    interfaceClient.unlink();
    impulseList.unlink();
    dropdown.unlink();
}

CError* CCabSelector::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    // -1 is neither the user's file (0) nor an index already seen, so the first index read back as
    // 0 or more counts as a change and the first rebuildList fills the rows.
    currentIndex = -1;
    lastBuiltIndex = -1;
    filesDirty = true;
    awaitingLoad = false;
    // The slots keep their numbers when init runs again, so the parameters are registered once.
    if (indexSlot < 0) {
        indexSlot = registerUIParam(CString(kPathParamIndex), true);
        filenameSlot = registerUIParam(CString(kPathParamFilename), true);
        statusSlot = registerUIParam(CString(kPathParamStatus), true);
    }
    // Kept apart from the attribute because applyHint overwrites "hint" with the file name and
    // load error added.
    baseHint = getAttrString(kAttrHint);
    showFileButton = getAttrBool(kAttrIsShowFileButton);
    loadRowShown = getAttrBool(kAttrIsLoadRowShown);
    if (showFileButton)
        resetButton.init(this, CString(), CString(), nullptr, CString(kAttrButtonResetFilePath));
    impulseList.init(this, CString(), CString(), nullptr, CString(kAttrImpulseListPath));
    interfaceClient.init(this, CString(), CString(), nullptr, CString(::qel::kAttrInterfaceClient));
    statusView.init(this, CString(), CString(), nullptr, CString(kAttrStatusPath));
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) editGroup.setInterfaceClient(client);
    CFileSetObject* setObject = nullptr;
    QEL_TRY_IN(getFullName(), findObjectByAttr(setObject, CString(kAttrFileSet), true));
    impulseSet = setObject ? setObject->getFileSet() : nullptr;
    // The view listens to itself: the file dialog reports its result as one event, and this turns
    // it into the one bound to onPerformLoadImpulse.
    listenObject(getFullName(), CString(kEventOnLoadImpulse), CString(kEventPerformLoadImpulse));
    return nullptr;
}

CError* CCabSelector::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    dropdown.init(this, CString(), CString(), nullptr, CString(kAttrDropdownButtonPath));
    QEL_TRY_IN(getFullName(), rebuildList());
    QEL_TRY_IN(getFullName(), updateStatus());
    return nullptr;
}

// Gives null unless the view's parameters are active and this one is usable. Callers treat null as
// nothing to read or write, so each of them has to check it.
CUIParam* CCabSelector::usableParam(int32_t slot) const {
    if (!isUIParamActive()) return nullptr;
    CUIParam* param = getSlotParam(slot);
    return param && param->isUsable() ? param : nullptr;
}

// Splits at the last slash and leaves the slash with the folder: "a/b/cut.wav" gives "a/b/" and
// "cut.wav". Without a slash both results are empty, the name included.
void CCabSelector::splitPath(const CString& path, CString& folder, CString& name) {
    const int32_t at = path.findLast(CString("/"), -1);
    if (at < 0) {
        folder = CString();
        name = CString();
        return;
    }
    folder = path.mid(0, at + 1);
    name = path.mid(at + 1, -1);
}

// Empty whenever a built-in impulse is current, even if the filename parameter still holds a path.
CString CCabSelector::getImpulseFilePath() {
    CString path;
    if (currentIndex != 0) return path;
    if (CUIParam* param = usableParam(filenameSlot)) param->getValueText(0, path, 0, -1, 0);
    return path;
}

void CCabSelector::sortFileList(CArray<CString*>& files) {
    const auto before = [](const CString* a, const CString* b) { return CString::compare(*a, *b) < 0; };
    // A listing comes in key order already: one pass shows it.
    if (!std::is_sorted(files.begin(), files.end(), before)) std::sort(files.begin(), files.end(), before);
}

void CCabSelector::collectSiblingFiles() {
    if (!filesDirty) return;
    // Cleared before the early returns, so a missing folder is not looked up again on every
    // rebuild; the list then stays empty until something sets the flag.
    filesDirty = false;
    siblingFiles.clear();
    if (currentIndex != 0) return;
    CString folder, name;
    splitPath(getImpulseFilePath(), folder, name);
    // A path without a folder (the default "Default") names no folder to list: the host's working folder
    // is nobody's impulse folder.
    if (folder.isEmpty() || !CSystem::folderExists(folder)) return;
    CArray<CString*> masks;
    for (const TFileType& type : kFileTypes) *masks.addNew() = CString("*.") + CString(type.extension);
    CFileList list;
    // A listing error is printed and dropped, so the drop-down goes on with whatever names were
    // collected.
    CError::printAndDelete(CSystem::collectFiles(folder, false, false, list, masks, CArray<CString*>()));
    for (const auto& node : list) *siblingFiles.addNew() = node.key;
    sortFileList(siblingFiles);
}

// Brings the drop-down in line with currentIndex and the file path. Selection, title and hint are
// set on each call, but the rows are replaced only when their content can differ, which spares the
// list on a plain step from one entry to the next.
CError* CCabSelector::rebuildList() {
    CView* button = dropdown.resolve();
    if (!button) return nullptr;
    CArray<CString*> rows;
    CString title(kTitleNoImpulse);
    fileHint = baseHint;
    int32_t selected = -1;
    // Rows change on the first build and when switching between file and built-in mode: going from
    // id 3 to id 5 keeps them, going from 3 to 0 replaces them. A change of folder below also asks
    // for new rows.
    bool rowsNeeded = (lastBuiltIndex == 0) != (currentIndex == 0) || lastBuiltIndex < 0;
    lastBuiltIndex = currentIndex;
    if (currentIndex == 0) {
        const CString path = getImpulseFilePath();
        CString folder;
        splitPath(path, folder, title);
        if (!title.isEmpty()) fileHint = baseHint + CString(kHintFile) + title;
        if (title.isEmpty() && loadRowShown) title = CString(kRowLoadFile);
        // Files of one folder share their rows, so only a different folder forces a new listing
        // here.
        if (folder != lastFolder) {
            lastFolder = folder;
            filesDirty = true;
            rowsNeeded = true;
        }
        collectSiblingFiles();
        for (int32_t i = 0; i < siblingFiles.size(); ++i) {
            CString fileFolder, fileName;
            splitPath(*siblingFiles[i], fileFolder, fileName);
            if (rowsNeeded) *rows.addNew() = fileName + CString(kRowSeparator) + CString(kFileRowId);
            // A file that is not in the listing keeps the name taken from its path as title and
            // leaves the selection at -1.
            if (*siblingFiles[i] == path) {
                title = fileName;
                selected = i;
            }
        }
    } else if (impulseSet) {
        for (int32_t i = 0; i < impulseSet->getSortedCount(); ++i) {
            const TFileSetSorted& entry = impulseSet->getSorted(i);
            if (rowsNeeded)
                *rows.addNew() = *entry.name + CString(kRowSeparator) + CString::fromInt(entry.id);
            // An id the set does not contain leaves the "no impulse" title and a selection of -1.
            if (entry.id == currentIndex) {
                title = showFileButton ? CString(kPrefixInternal) + *entry.name : *entry.name;
                selected = i;
            }
        }
    }
    // In file mode the built-in impulses follow the files, so the file positions in selected stay
    // valid. With 3 files and 2 impulses the rows are 3 files, a separator, 2 impulses, a
    // separator and the load row, 8 in all.
    if (rowsNeeded && loadRowShown) {
        if (currentIndex == 0 && impulseSet) {
            if (rows.size() > 0) *rows.addNew() = listTextSeparator();
            for (int32_t i = 0; i < impulseSet->getSortedCount(); ++i) {
                const TFileSetSorted& entry = impulseSet->getSorted(i);
                *rows.addNew() = *entry.name + CString(kRowSeparator) + CString::fromInt(entry.id);
            }
        }
        if (rows.size() > 0) *rows.addNew() = listTextSeparator();
        *rows.addNew() = CString(kRowLoadFile);
    }
    if (rowsNeeded) {
        // The reference logs a list that does not resolve; the rows are then skipped.
        if (CValueList* list = impulseList.get()) QEL_TRY_IN(getFullName(), list->setValues(rows));
    }
    QEL_TRY_IN(getFullName(), button->setAttributeInt(CString(CButton::kAttrSelectedItem), selected, true));
    QEL_TRY_IN(getFullName(), button->setAttribute(CString(kAttrTitle), title, true));
    QEL_TRY_IN(getFullName(), applyHint());
    // Resetting makes sense only while a user file is current, so the button is disabled for any
    // index other than 0.
    if (showFileButton) {
        if (CView* reset = resetButton.get())
            QEL_TRY_IN(getFullName(),
                       reset->setAttributeInt(CString(kAttrIsDisabled), currentIndex != 0 ? 1 : 0, true));
    }
    return nullptr;
}

CString CCabSelector::fileFailureText(const CString& status) {
    CString folder, name;
    splitPath(getImpulseFilePath(), folder, name);
    const CString reason = failureReasonOf(status);
    CString text = CString(kMsgFileFailed) + name + "'";
    if (!folder.isEmpty()) text += CString(" in '") + folder + "'";
    text += CString(" cannot be used");
    if (!reason.isEmpty()) text += CString(": ") + reason;
    return text + ".";
}

// Builds the hint from fileHint each time, not from the attribute, so an earlier error text cannot
// pile up and disappears once loadFailed is false.
CError* CCabSelector::applyHint() {
    CString hint = fileHint;
    if (loadFailed) {
        // "Tape impulse selector. File: cut.wav. Load error: <reason>."
        if (!hint.isEmpty()) hint += CString(hint[hint.length() - 1] == '.' ? " " : ". ");
        hint += CString(kHintLoadError);
        if (!failureReason.isEmpty()) hint += CString(": ") + failureReason;
        hint += CString(".");
    }
    // A file name is the user's: braces in it stay text.
    if (hint != getAttrString(kAttrHint))
        QEL_TRY_IN(getFullName(), setAttributeLiteral(CString(kAttrHint), hint, true));
    return nullptr;
}

// The status must begin with kStatusLoadError, which both callers make sure of. What follows is
// the reason, without a leading ": "; a status followed by ": bad header" yields "bad header".
CString CCabSelector::failureReasonOf(const CString& status) {
    CString reason = status.mid(int32_t(std::strlen(kStatusLoadError)));
    if (reason.find(CString(": ")) == 0) reason = reason.mid(2);
    return reason;
}

bool CCabSelector::tellOnce(const CString& text) {
    // The failures told in this process: an editor opened again on the same failure does not repeat
    // the message the user has closed. Only the user-interface thread reaches it.
    static std::set<std::string> told;
    // insert reports true only for a text that was not in the set yet, so the first call with a
    // text returns true and later ones false.
    return told.insert(text.toStdString()).second;
}

// Runs on a status change, after initChilds and after an activity check, so it may see the same
// text twice. The looks are simply set again; lastStatus and tellOnce keep a message from being
// repeated.
CError* CCabSelector::updateStatus() {
    CUIParam* param = usableParam(statusSlot);
    if (!param) return nullptr;
    CString text;
    param->getValueText(0, text, 0, -1, 0);
    if (CView* view = statusView.resolve())
        QEL_TRY_IN(getFullName(), view->setAttribute(CString(kAttrTitle), text, true));
    const bool failed = text.find(CString(kStatusLoadError)) == 0;
    // The drop-down and the views on it (its caption takes the error's text colour).
    if (CView* button = dropdown.resolve()) {
        const CString error(kStateError);
        QEL_TRY_IN(getFullName(), failed ? button->setState(error, true) : button->unsetState(error, true));
        // The state is given to the direct child views one by one; deeper descendants are not
        // reached from here.
        for (CObject* child : button->children)
            if (auto* view = dynamic_cast<CView*>(child))
                QEL_TRY_IN(getFullName(),
                           failed ? view->setState(error, true) : view->unsetState(error, true));
    }
    // The hint says why for as long as the status does, long after any message was closed.
    loadFailed = failed;
    failureReason = failed ? failureReasonOf(text) : CString();
    QEL_TRY_IN(getFullName(), applyHint());
    // A user file that cannot be used is said with its reason when its failure is new: a load the user
    // started (every time), or once in the process a state or preset that names it, an editor opened
    // on it.
    const bool fileFailed =
        failed && currentIndex == 0 && text.length() > int32_t(std::strlen(kStatusLoadError));
    if (failed && awaitingLoad) {
        awaitingLoad = false;
        const CString message = fileFailed ? fileFailureText(text) : CString(kErrFileLoad);
        // The result is ignored because a load the user asked for is reported each time. The call
        // only records the text, so the same failure met later without a request stays quiet.
        tellOnce(message);
        showErrorPopup(message, CString(kTitleFileLoad), false);
    } else if (fileFailed && text != lastStatus) {
        // Not asked for here (a state, a preset, the host, an editor opened on it): the error-message
        // window says it, at once or when the editor's window is up.
        const CString message = fileFailureText(text);
        if (tellOnce(message)) postUserMessage(message);
    } else if (text != lastStatus) {
        awaitingLoad = false; // the load ended otherwise
    }
    // Stored last, since the branches above compare the new text with the previous one.
    lastStatus = text;
    return nullptr;
}

// Writes only the parameter; currentIndex changes when onIndexChange reads it back. With
// ownGesture the write gets its own begin and end of edit; stepping passes false and writes the
// bare value.
void CCabSelector::setInternalImpulse(int32_t id, bool ownGesture) {
    CUIParam* param = usableParam(indexSlot);
    if (!param) return;
    TValueRecord value;
    value.v[0] = double(id);
    if (ownGesture) param->beginEdit(0, kNoChannelId, nullptr, false);
    param->setRealValue(0, -1, value);
    if (ownGesture) param->endEdit(false);
}

// Path and index go out inside one edit group, so choosing a file is a single titled edit and not
// two separate ones.
void CCabSelector::loadImpulseFile(const CString& path) {
    if (editGroup.getUndoId() == kNoChannelId) // the client did not resolve at init
        if (CAudioInterfaceClient* client = interfaceClient.resolve()) editGroup.setInterfaceClient(client);
    editGroup.beginEdit();
    if (CUIParam* name = usableParam(filenameSlot)) {
        editGroup.addParam(name);
        // The path is written before the index: a rebuild caused by the index turning 0 then
        // already reads the new file name.
        name->setTextValue(0, path, 0);
    }
    if (CUIParam* index = usableParam(indexSlot)) {
        editGroup.addParam(index);
        TValueRecord zero;
        index->setRealValue(0, -1, zero);
    }
    editGroup.endEdit(CString(kTitleFileLoad));
    // Tells updateStatus that the user is waiting for this load, so a failure opens a popup even
    // if the same message was told before.
    awaitingLoad = true;
}

// Handles a chosen row by its text. A row holds a name and an id; the load row opens the dialog,
// and text that does not split into exactly two parts is ignored.
CError* CCabSelector::onSelectImpulse(CEventParams* params) {
    const auto* node = params ? params->findC(kParamText) : nullptr;
    const CString text = node ? node->value.getString() : CString();
    if (loadRowShown && text == CString(kRowLoadFile)) {
        // A step of the wheel or an extra button lands here too: only a choice opens the dialog.
        const auto* combine = params->findC(kParamCombineChanges);
        bool ok = false;
        if (combine && combine->value.getBool(&ok) && ok) return nullptr;
        QEL_TRY_IN(getFullName(), onLoadImpulse());
        return nullptr;
    }
    CArray<CString*> parts;
    text.split(parts, ';', false, true);
    if (parts.size() != 2) return nullptr;
    const int32_t id = parts[1]->toInt(0);
    setInternalImpulse(id, true);
    // A non-zero id is complete with the index alone. For id 0 the name still has to be matched to
    // a full path in siblingFiles.
    if (id != 0) return nullptr;
    for (const CString* file : siblingFiles) {
        CString folder, name;
        splitPath(*file, folder, name);
        if (name != *parts[0]) continue;
        loadImpulseFile(*file);
        QEL_TRY_IN(getFullName(), rebuildList());
        // rebuildList may empty and refill siblingFiles, the array this loop walks, so the loop
        // has to end here.
        break;
    }
    return nullptr;
}

// Moves by step within the current kind: through the folder's files for index 0, otherwise through
// the file set in its sorted order, not by id number. When the current entry is not found nothing
// happens, which also covers an empty list and keeps count from being 0 in the division.
CError* CCabSelector::selectNext(int32_t step) {
    if (currentIndex == 0) {
        const CString path = getImpulseFilePath();
        const int32_t count = siblingFiles.size();
        int32_t at = -1;
        for (int32_t i = 0; i < count && at < 0; ++i)
            if (*siblingFiles[i] == path) at = i;
        if (at < 0) return nullptr;
        // The remainder takes the sign of its left side, so count is added before the second one:
        // with 5 files, position 0 and step -1 give -1, then 4, the last file. Position 4 and step
        // 1 give 0.
        const int32_t target = ((at + step) % count + count) % count;
        // A folder with one file wraps to itself; loading it again is skipped.
        if (*siblingFiles[target] == path) return nullptr;
        // Passed as a copy, because a rebuild during the load can clear the array entry it came
        // from.
        loadImpulseFile(CString(*siblingFiles[target]));
        return nullptr;
    }
    if (!impulseSet) return nullptr;
    const int32_t count = impulseSet->getSortedCount();
    int32_t at = -1;
    for (int32_t i = 0; i < count && at < 0; ++i)
        if (impulseSet->getSorted(i).id == currentIndex) at = i;
    if (at < 0) return nullptr;
    const int32_t target = ((at + step) % count + count) % count;
    setInternalImpulse(impulseSet->getSorted(target).id, false);
    return nullptr;
}

CError* CCabSelector::onNextImpulse() {
    QEL_TRY_IN(getFullName(), selectNext(1));
    return nullptr;
}

CError* CCabSelector::onPrevImpulse() {
    QEL_TRY_IN(getFullName(), selectNext(-1));
    return nullptr;
}

// Only opens the dialog; the choice arrives later as an event and is handled in
// onPerformLoadImpulse.
CError* CCabSelector::onLoadImpulse() {
    CFileDialog request;
    request.mode = CFileDialog::kModeOpen;
    for (const TFileType& type : kFileTypes)
        request.filters.findOrInsert(CString(type.extension))->value = CString(type.description);
    request.resultEvent = CString(kEventOnLoadImpulse);
    request.folderKey = CString(kFolderKey);
    QEL_TRY_IN(getFullName(), CFileDialog::open(this, request));
    return nullptr;
}

CError* CCabSelector::onPerformLoadImpulse(CEventParams* params) {
    // A missing parameter and one that is not readable as a string both give an empty text, so one
    // test on the file name covers both.
    auto text = [&](const char* name) {
        const auto* node = params ? params->findC(name) : nullptr;
        bool ok = false;
        CString value = node ? node->value.getString(&ok) : CString();
        return ok ? value : CString();
    };
    const CString filename = text(kParamFilename);
    if (filename.isEmpty()) return nullptr;
    // The chosen file may have been added to the same folder since the last listing, which the
    // folder comparison in rebuildList would not notice.
    filesDirty = true;
    // Folder and name are joined as they come, so the folder has to bring its own closing slash.
    CString path = text(kParamPath) + filename;
    CSystem::cleanPath(path, false);
    loadImpulseFile(path);
    QEL_TRY_IN(getFullName(), rebuildList());
    return nullptr;
}

// Goes back to the first impulse in sorted order, as an edit of its own. Without a file set, or
// with an empty one, nothing changes.
CError* CCabSelector::onResetFile() {
    if (impulseSet && impulseSet->getSortedCount() > 0) setInternalImpulse(impulseSet->getSorted(0).id, true);
    return nullptr;
}

CError* CCabSelector::onIndexChange() {
    CUIParam* param = usableParam(indexSlot);
    if (!param) return nullptr;
    // The parameter holds a real number, so it is rounded before it is compared: 2.0001 is still
    // id 2 and causes no rebuild.
    const int32_t index = roundToInt32(param->getValue(0, -1).v[0]);
    if (index == currentIndex) return nullptr;
    currentIndex = index;
    filesDirty = true;
    QEL_TRY_IN(getFullName(), rebuildList());
    return nullptr;
}

CError* CCabSelector::onUIParamEntryChange(const TEntryChange& change) {
    if (change.slot == indexSlot) {
        QEL_TRY_IN(getFullName(), onIndexChange());
    } else if (change.slot == filenameSlot) {
        // The path can change while the index stays 0, for example on a step to the next file, so
        // onIndexChange alone would miss it.
        QEL_TRY_IN(getFullName(), rebuildList());
    } else if (change.slot == statusSlot) {
        QEL_TRY_IN(getFullName(), updateStatus());
    }
    return nullptr;
}

// Reads everything again, since usableParam may have returned null until now. The index has to
// come first: updateStatus reports a file failure only when currentIndex is 0, and with a stale
// index it would store the text in lastStatus without telling the user.
CError* CCabSelector::onUIParamActivityChecked(bool /*active*/) {
    QEL_TRY_IN(getFullName(), onIndexChange());
    QEL_TRY_IN(getFullName(), updateStatus());
    return nullptr;
}

} // namespace qel
