// qel::CFileDialog: the desktop's open, save and choose-folder dialogs on behalf of an object of the user
// interface, the choice sent back to that object as an event.
//
// The caller never waits: open() queues a request and returns; the dialog runs on a later pass of the
// user interface's loop through plat::fileChooser() (the desktop portal, zenity or kdialog; a modal
// panel would freeze the host's own interface), one request at a time in id order. The result goes back
// by the requester's notify server id and full name, as the event `resultEvent` with a copy of
// `params` and:
// - one chosen file: "filename" (its name) and "path" (its folder and "/"); with isMultiSelect "count" 1
//   and "0" instead of "filename";
// - several files: "count", "0", "1", ... (the names) and "path" (the folder of the first and "/");
// - a folder (mode 2): "filename" "" and "path" (the folder, without a final "/").
// A name without an extension gets "." and `defaultExtension`. Cancelling sends nothing and stores
// nothing; so does a requester destroyed meanwhile (its events reach nobody). Without any dialog, a
// message for the user (postUserMessage) names what to install; so does a dialog that failed.
//
// The folder of the last choice can be kept in application data ("adat" item `folderKey`; a leading "/"
// selects the global store, else the product's local one); an absolute stored folder is where the next
// dialog starts, a damaged one is logged and the dialog starts at the default. Saving: a name completed
// with the extension that names an existing file goes back to the save dialog with that name, so the
// dialog asks before overwriting. Names and paths are UTF-8 both ways; a chosen path that is not UTF-8
// is refused with a console line. An invalid mode is reported on the console and its request dropped.
//
// Threads: the user-interface thread; the pending requests are guarded by one recursive mutex.
// Library: qel_ui.
#pragma once

#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "UI/SharedNames.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

inline constexpr const char* kParamFileCount = "count";
inline constexpr char kErrFileDialogInvalidMode[] =
    "@qelstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode.";
inline constexpr char kMsgFileDialogDamagedFolder[] = "The stored folder of the file dialog cannot be read: ";
inline constexpr char kMsgFileDialogNotUtf8[] = "A chosen path is not valid UTF-8 and is refused.";
inline constexpr char kMsgFileDialogFailed[] = "The file dialog failed: ";

class CFileDialog {
public:
    enum Mode : int32_t { kModeOpen = 0, kModeSave = 1, kModeFolder = 2 };

    int32_t mode = kModeOpen;
    CString folder{"."};
    CString fileName;
    CString defaultExtension;
    CTreeMap<CString, CString> filters; // extension without "." -> description
    uint8_t isMultiSelect = 0;
    CString resultEvent;
    CEventParams params;
    CString folderKey;
    uint64_t parentWindow = 0; // the X window the dialog belongs to, or 0

    CFileDialog() = default;
    CFileDialog(const CFileDialog& other) { *this = other; }
    CFileDialog& operator=(const CFileDialog& other);

    // Keeps nothing on this platform.
    [[nodiscard]] static CError* setAppTitle(const CString& title);
    // Queues a request of object (main thread); the id it got is written to *id when given.
    [[nodiscard]] static CError* open(CObject* object, const CFileDialog& request, int32_t* id = nullptr);
    // Runs the dialog of a pending request (normally from the loop); an id not pending does nothing.
    [[nodiscard]] static CError* handleEvent(int32_t id);
    // Builds and sends the result of a pending request from the dialog's list (see the class comment),
    // then forgets the request.
    static void sendResult(int32_t id, const std::vector<CString>& list);
    // Forgets a request.
    static void closeDialog(int32_t id);
    // At the last "/": the text before and the text after; without "/", both empty.
    static void splitPath(const CString& path, CString& folderOut, CString& nameOut);

    // Requests queued or running.
    static int32_t pendingCount();
    // Forgets every request (tests: between loops).
    static void forgetAll();
};

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(const std::string& bytes);

} // namespace qel
