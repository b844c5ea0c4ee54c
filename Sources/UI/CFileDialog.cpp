/*
 * Queues requests for file and folder dialogs, shows them one at a time and reports the choice to
 * the requester as an event. open() stores a prepared request under a fresh id and posts
 * startNext() to the loop, which passes the lowest id to handleEvent(). runChooser() then shows
 * the dialog, onChosen() checks and rearranges the paths, sendResult() posts the event and erases
 * the entry, and dialogDone() lets the next request start. The queue and the flag for a showing
 * dialog are shared under one mutex; an exit that leaves either one stale stalls the queue.
 */
#include "UI/CFileDialog.h"

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "Core/CSystem.h"
#include "Core/CUserMessages.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/FileChooser.h"
#include "Platform/Window.h"

#include <map>
#include <mutex>

namespace qel {

namespace {

struct CFileDialogPending {
    CFileDialog request;
    CString objectPath;
    uint32_t notifyServerId = 0;
    // Set by handleEvent() and kept until the entry is erased, so a second call with the same id
    // cannot open the dialog twice.
    bool running = false;
};

// The process-wide requests: pending by id (ids count up from 1, never reused), and whether a dialog
// is showing.
struct CFileDialogState {
    std::recursive_mutex mutex;
    std::map<int32_t, CFileDialogPending> pending;
    int32_t nextRequestId = 1;
    // Separate from the entry's own flag because closeDialog() can erase an entry while its dialog
    // is still on screen; the next dialog must wait even then.
    bool dialogRunning = false;
};

CFileDialogState& state() {
    static CFileDialogState s;
    return s;
}

// The store and item name a folder key selects.
CAppData* storeOf(const CString& key, CString& item) {
    // A key "/last" gives item "last" in the global store; "last" gives the same item name in the
    // local one.
    const std::string text = key.toStdString();
    if (!text.empty() && text[0] == '/') {
        item.fromUTF8Z(text.c_str() + 1);
        return appDataGlobal();
    }
    item = key;
    return appDataLocal();
}

std::string utf8(const CString& text) {
    return text.toStdString();
}

CString fromUtf8(const std::string& text) {
    CString out;
    out.fromUTF8Z(text.c_str());
    return out;
}

void log(const std::string& line) {
    writeConsole(line.c_str(), true);
}

// Completes a name without an extension with the default one.
CString completed(const CString& name, const CString& defaultExtension) {
    // An empty name stays empty, which sendResult() relies on for folder choices. With default
    // "wav", "song" becomes "song.wav" while "song.txt" is left alone.
    if (name.length() == 0 || defaultExtension.length() == 0) return name;
    if (CSystem::getFileExtension(name).length() != 0) return name;
    return name + "." + defaultExtension;
}

void startNext();

// Starts the dialog of the lowest pending id when none is showing; later, on the loop.
void scheduleNext() {
    // Posting instead of calling lets open() return before any dialog starts, and lets callers
    // that hold the mutex use this. Surplus posts are harmless: startNext() returns when a dialog
    // is showing or nothing is pending.
    plat::uiRunLoop().post([] { startNext(); });
}

void startNext() {
    int32_t id = 0;
    {
        CFileDialogState& s = state();
        std::lock_guard lock(s.mutex);
        if (s.dialogRunning || s.pending.empty()) return;
        // The map is ordered by id, so its first entry is the oldest request. Only the id leaves
        // the lock; handleEvent() looks the entry up again, as it may be gone by then.
        id = s.pending.begin()->first;
    }
    CError::printAndDelete(CFileDialog::handleEvent(id));
}

// The request's dialog finished (or could not run): the next one may start.
void dialogDone() {
    {
        CFileDialogState& s = state();
        std::lock_guard lock(s.mutex);
        s.dialogRunning = false;
    }
    scheduleNext();
}

// Declared early because runChooser() and onChosen() call each other when a save name has to be
// asked for again.
void runChooser(int32_t id, const plat::FileChooserRequest& request);

void onChosen(int32_t id, const plat::FileChooserRequest& asked, const plat::FileChooserResult& result) {
    CFileDialog request;
    {
        CFileDialogState& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.pending.find(id);
        // The request was forgotten while its dialog was open. The choice is dropped, but the flag
        // must still be cleared or no later request would start.
        if (it == s.pending.end()) {
            s.dialogRunning = false;
            scheduleNext();
            return;
        }
        request = it->second.request;
    }
    if (!result.error.empty()) postUserMessage(fromUtf8(std::string(kMsgFileDialogFailed) + result.error));
    // A cancelled dialog goes on as an empty list instead of returning here, so sendResult() still
    // erases the entry and dialogDone() still runs.
    std::vector<std::string> paths = result.cancelled ? std::vector<std::string>() : result.paths;
    for (const std::string& path : paths)
        if (!isValidUtf8(path)) {
            // One bad path discards the whole choice, not just that file, so the requester does
            // not get a partial selection.
            log(kMsgFileDialogNotUtf8);
            paths.clear();
            break;
        }
    if (request.mode == CFileDialog::kModeSave && paths.size() == 1) {
        // A name completed with the default extension may name a file the dialog never asked about:
        // back to the dialog with the completed name, which asks before overwriting.
        const CString path = fromUtf8(paths[0]);
        CString folder, name;
        CFileDialog::splitPath(path, folder, name);
        const CString full = completed(name, request.defaultExtension);
        // Example: "song" with default "wav" when song.wav exists reopens the dialog with
        // "song.wav". If the user keeps that name, it already has an extension, full equals name,
        // and the choice goes through.
        if (!(full == name) && CSystem::fileExists(folder + "/" + full)) {
            plat::FileChooserRequest again = asked;
            // For a file directly under the root, such as "/a.wav", splitPath() gives an empty
            // folder, so "/" is put back.
            again.folder = utf8(folder).empty() ? std::string("/") : utf8(folder);
            again.fileName = utf8(full);
            // Returns without sendResult() or dialogDone(): the request stays pending and marked
            // as running, so no other dialog can start in between.
            runChooser(id, again);
            return;
        }
    }
    std::vector<CString> list;
    if (request.mode == CFileDialog::kModeOpen && request.isMultiSelect && !paths.empty()) {
        CString folder, name;
        CFileDialog::splitPath(fromUtf8(paths[0]), folder, name);
        // List layout that sendResult() expects for multiple selection: the folder first, then
        // bare names. "/home/u/a.wav" and "/home/u/b.wav" become "/home/u", "a.wav", "b.wav". A
        // single chosen file also takes this form, with two elements.
        list.push_back(folder);
        for (const std::string& path : paths) {
            CString f, n;
            CFileDialog::splitPath(fromUtf8(path), f, n);
            list.push_back(n);
        }
    } else if (!paths.empty()) {
        list.push_back(fromUtf8(paths[0]));
    }
    // The entry has to be erased before the next request is picked. If it were still first in the
    // map, handleEvent() would find it running and return, and the requests behind it would wait.
    CFileDialog::sendResult(id, list);
    dialogDone();
}

void runChooser(int32_t id, const plat::FileChooserRequest& request) {
    plat::FileChooser* chooser = plat::fileChooser();
    if (!chooser) {
        // The user pressed Load or Save: nothing happening would look like a dead button.
        postUserMessage(CString(plat::kNoFileChooserMessage));
        // No event is sent, but the entry and the flag are still cleared so that the queue moves
        // on to the next request.
        CFileDialog::closeDialog(id);
        dialogDone();
        return;
    }
    // The id and the request are captured by copy, since the callback may run after this function
    // and its arguments are gone. onChosen() needs the request again to repeat a save dialog.
    chooser->choose(request,
                    [id, request](const plat::FileChooserResult& result) { onChosen(id, request, result); });
}

} // namespace

bool isValidUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        int extra = 0;
        // min is the smallest code point that needs this sequence length. Bytes C0 80 decode to 0,
        // below 0x80, and are rejected as overlong.
        char32_t cp = 0, min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 6) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c >> 4) == 14) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c >> 3) == 30) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and must lie inside the string: a lone C3
        // at the end gives 0 + 1 >= 1 and fails.
        if (i + extra >= bytes.size()) return false; // cut off
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(bytes[i + k]);
            if ((d >> 6) != 2) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

CFileDialog& CFileDialog::operator=(const CFileDialog& other) {
    // Needed because params is cleared before it is refilled; self-assignment would otherwise lose
    // every parameter.
    if (this == &other) return *this;
    mode = other.mode;
    folder = other.folder;
    fileName = other.fileName;
    defaultExtension = other.defaultExtension;
    filters = other.filters;
    isMultiSelect = other.isMultiSelect;
    resultEvent = other.resultEvent;
    params.clear();
    for (auto* node = other.params.first(); node; node = other.params.next(node))
        params.findOrInsert(node->key)->value = node->value;
    folderKey = other.folderKey;
    parentWindow = other.parentWindow;
    return *this;
}

CError* CFileDialog::setAppTitle(const CString&) {
    return nullptr;
}

CError* CFileDialog::open(CObject* object, const CFileDialog& request, int32_t* idOut) {
    CFileDialogPending pending;
    pending.request = request;
    // The requester is remembered by name and server id, not by pointer, because it may be
    // destroyed while the dialog is open.
    pending.objectPath = object ? object->getFullName() : CString();
    pending.notifyServerId = object && object->notifyServer ? object->notifyServer->getId() : 0;
    // Refers into pending, so it must not be used once pending has been moved into the map.
    CFileDialog& r = pending.request;
    if (r.mode == kModeSave) {
        // Characters no file name may hold become blanks.
        std::string name = utf8(r.fileName);
        for (char& c : name)
            if (c == '|' || c == '\\' || c == '/' || c == '*' || c == '"' || c == '>' || c == '<' || c == '?')
                c = ' ';
        r.fileName = fromUtf8(name);
    }
    if (r.defaultExtension.length() == 0 && r.filters.first()) r.defaultExtension = r.filters.first()->key;
    if (r.folderKey.length() != 0) {
        CString item;
        CAppData* store = storeOf(r.folderKey, item);
        CArray<uint8_t> bytes;
        // With no store or no stored item, bytes stays empty and the folder given in the request
        // is kept.
        if (store) store->readData(item, bytes, kAppDataTypeData, false);
        if (!bytes.isEmpty()) {
            CMemoryReader reader(bytes.begin(), bytes.size());
            CString stored;
            if (CError* error = reader.readString(stored)) {
                // A damaged item must not block every later dialog: start at the default.
                log(std::string(kMsgFileDialogDamagedFolder) + utf8(r.folderKey));
                CError::printAndDelete(error);
            } else {
                r.folder = stored;
            }
        }
    }
    int32_t id = 0;
    {
        CFileDialogState& s = state();
        std::lock_guard lock(s.mutex);
        id = s.nextRequestId++;
        s.pending.emplace(id, std::move(pending));
    }
    if (idOut) *idOut = id;
    scheduleNext();
    return nullptr;
}

CError* CFileDialog::handleEvent(int32_t id) {
    CFileDialog request;
    {
        CFileDialogState& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.pending.find(id);
        if (it == s.pending.end() || it->second.running) return nullptr;
        // Checked before either flag is set, so dropping the request leaves no running state
        // behind.
        if (it->second.request.mode < kModeOpen || it->second.request.mode > kModeFolder) {
            // The entry is dropped, so the requests after it are not held up.
            s.pending.erase(it);
            scheduleNext();
            return QEL_RAISE(kErrFileDialogInvalidMode);
        }
        it->second.running = true;
        s.dialogRunning = true;
        request = it->second.request;
    }
    plat::FileChooserRequest ask;
    ask.mode = request.mode == kModeSave     ? plat::FileChooserRequest::Mode::Save
               : request.mode == kModeFolder ? plat::FileChooserRequest::Mode::Folder
                                             : plat::FileChooserRequest::Mode::Open;
    ask.multiple = request.mode == kModeOpen && request.isMultiSelect;
    const std::string folder = utf8(request.folder);
    // Only an absolute folder is passed on; the default "." is relative and leaves the chooser's
    // own starting folder in place.
    if (!folder.empty() && folder[0] == '/') ask.folder = folder;
    if (request.mode == kModeSave) ask.fileName = utf8(request.fileName);
    if (request.mode != kModeFolder)
        for (auto* node = request.filters.first(); node; node = request.filters.next(node))
            ask.filters.emplace_back(utf8(node->value), utf8(node->key));
    ask.parentWindow = request.parentWindow;
    runChooser(id, ask);
    return nullptr;
}

void CFileDialog::splitPath(const CString& path, CString& folderOut, CString& nameOut) {
    const std::string text = utf8(path);
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        folderOut = CString();
        nameOut = CString();
        return;
    }
    folderOut = fromUtf8(text.substr(0, slash));
    nameOut = fromUtf8(text.substr(slash + 1));
}

void CFileDialog::sendResult(int32_t id, const std::vector<CString>& list) {
    // Works on a copy so that the mutex is not held while the folder is stored and the event is
    // posted.
    CFileDialogPending pending;
    {
        CFileDialogState& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.pending.find(id);
        if (it == s.pending.end()) return;
        pending.request = it->second.request;
        pending.objectPath = it->second.objectPath;
        pending.notifyServerId = it->second.notifyServerId;
    }
    const CFileDialog& r = pending.request;
    if (!list.empty() && list[0].length() != 0) {
        CEventParams params;
        // The request's parameters go in first, so a result key such as "path" replaces a
        // parameter of the same name.
        for (auto* node = r.params.first(); node; node = r.params.next(node))
            params.findOrInsert(node->key)->value = node->value;
        CString path = list[0];
        if (list.size() == 1) {
            CString name;
            if (r.mode != kModeFolder) {
                const std::string text = utf8(path);
                const size_t slash = text.rfind('/');
                if (slash == std::string::npos) {
                    name = path;
                    path = CString();
                } else {
                    // The folder keeps its final "/": "/home/u/a.wav" gives name "a.wav" and path
                    // "/home/u/".
                    name = fromUtf8(text.substr(slash + 1));
                    path = fromUtf8(text.substr(0, slash + 1));
                }
            }
            name = completed(name, r.defaultExtension);
            if (r.isMultiSelect) {
                params.findOrInsertC(kParamFileCount)->value.setInt(1);
                params.findOrInsertC("0")->value.setString(name);
            } else {
                params.findOrInsertC(kParamFilename)->value.setString(name);
            }
        } else {
            path = path + "/";
            int32_t n = 0;
            for (size_t i = 1; i < list.size(); ++i) {
                // Empty names are skipped without advancing n, so the keys run from "0" without
                // gaps and n ends as the count.
                if (list[i].length() == 0) continue;
                params.findOrInsertC(std::to_string(n).c_str())
                    ->value.setString(completed(list[i], r.defaultExtension));
                ++n;
            }
            params.findOrInsertC(kParamFileCount)->value.setInt(n);
        }
        params.findOrInsertC(kParamPath)->value.setString(path);
        if (r.folderKey.length() != 0) {
            CWriteSeqBuffer buffer;
            // A failure here only loses the remembered folder; the event is still sent below.
            // open() reads the item back with the matching readString().
            if (CError* error = buffer.writeString(path)) {
                CError::printAndDelete(error);
            } else {
                CArray<uint8_t> bytes;
                buffer.getData(bytes);
                CString item;
                if (CAppData* store = storeOf(r.folderKey, item))
                    store->writeData(item, bytes, nullptr, kAppDataTypeData);
            }
        }
        CError::printAndDelete(
            CNotifyServer::postById(pending.notifyServerId, pending.objectPath, r.resultEvent, &params));
    }
    // Outside the condition above, so a cancelled or refused choice also removes its request.
    closeDialog(id);
}

void CFileDialog::closeDialog(int32_t id) {
    CFileDialogState& s = state();
    std::lock_guard lock(s.mutex);
    // Leaves dialogRunning alone, since the dialog may still be on screen. An id that is not
    // pending is ignored.
    s.pending.erase(id);
}

int32_t CFileDialog::pendingCount() {
    CFileDialogState& s = state();
    std::lock_guard lock(s.mutex);
    return int32_t(s.pending.size());
}

void CFileDialog::forgetAll() {
    CFileDialogState& s = state();
    std::lock_guard lock(s.mutex);
    // nextRequestId is not reset, so a late result of a forgotten dialog cannot match a newer
    // request.
    s.pending.clear();
    s.dialogRunning = false;
}

} // namespace qel
