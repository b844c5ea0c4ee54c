// qel::CSystem: the framework's operating-system services, as static operations.
//
// - The plug-in bundle: its path comes from this library's own module path, cut at the bundle
//   folder of the Linux VST3 layout ("<name>.vst3/Contents/x86_64-linux/<name>.so"); the bundle
//   folder is the folder that holds the bundle (with a trailing "/").
// - Paths: paths handed to the system are UTF-8 with every backslash turned into "/"; paths read
//   from the system are decoded from UTF-8. Folders the framework builds end in "/".
// - Preferences: the user folder is $XDG_CONFIG_HOME (else ~/.config/), the local one /etc/xdg/;
//   the application-data stores put their "Faldrin/..." folders beneath.
// - Alerts: notices and fatal errors go to the console log and to standard error; a fatal error is
//   also shown, when there is a display (DISPLAY or WAYLAND_DISPLAY), in a dialog of the desktop's
//   tools: zenity, else kdialog, else xmessage, started with an argument vector (the text one
//   argument, at most 20 lines, never through a shell) and reaped by the calling thread's run loop
//   (a thread without one hands the child to a background reaper); nothing waits for the dialog. A
//   dialog started on a thread with a run loop (the host's UI thread) ends with that thread, so it
//   never outlives the host, and is counted open until its process has ended (the thread's loop may
//   never run again to report it; the count then reaps it). A question is answered with its cancel
//   choice.
//
// Threads: the bundle path is set once at start-up on the loading thread and read afterwards; the
// other operations keep no shared state and may run on any thread.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

#include <cstdint>
#include <string>

namespace qel {

constexpr char kErrCollectFilesFolder[] =
    "@qelstr_CSystem_collectFiles_FolderError Folder '%1' cannot be opened";
constexpr char kErrReplaceFileCreate[] =
    "@qelstr_CSystem_replaceFile_CreateError Unable to create a temporary file beside '%1' (%2).";
constexpr char kErrReplaceFileWrite[] =
    "@qelstr_CSystem_replaceFile_WriteError Unable to write file '%1' (%2).";
constexpr char kErrReplaceFileRename[] =
    "@qelstr_CSystem_replaceFile_RenameError Unable to replace file '%1' (%2).";
constexpr char kErrReplaceFileLink[] =
    "@qelstr_CSystem_replaceFile_LinkError Unable to follow the symbolic link '%1' (%2).";

// The dialog programs of the error alert, in the order they are tried, and what the alert shows.
constexpr char kAlertZenity[] = "zenity";
constexpr char kAlertKdialog[] = "kdialog";
constexpr char kAlertXmessage[] = "xmessage";
constexpr int32_t kAlertMaxLines = 20;
constexpr char kAlertNoDetails[] = "<no details>";
constexpr char kAlertNoProgram[] = "The error alert needs zenity, kdialog or xmessage; none is installed.";

// Texts of the fatal-error report.
constexpr char kErrorMessageTitle[] = "Application Message";
constexpr char kErrorMessageText[] =
    "An issue has happened when executing the vendor's application.\n\nIf this issue persists, please "
    "contact "
    "application's support staff as soon as possible. Please, copy the following information to the "
    "clipboard by selecting its text and pressing Ctrl+Insert, and send it to the vendor.  Use Shift+Insert "
    "to insert information from the clipboard into your message.";

// One entry of a collected file list; the list's key is the full path.
struct CFileListEntry {
    CString name; // the entry's own name, without folder
    bool isFolder = false;
};

using CFileList = CTreeMap<CString, CFileListEntry>;

class CSystem {
public:
    // --- Bundle ----------------------------------------------------------------------------------
    // Start-up: sets the bundle path from the module that holds this library (empty when it does not
    // sit in a VST3 bundle), then the bundle folder when it is still empty.
    static void initBundlePath();
    // The same from a given module path (tests, tools).
    static void initBundlePathFromModule(const std::string& modulePath);
    static const CString& getBundlePath();
    static const CString& getBundleFolder();
    // Tests: forget both.
    static void resetBundlePath();

    // --- Paths and files -------------------------------------------------------------------------
    // The UTF-8 form of text with every backslash turned into "/".
    static std::string toFileSystemPath(const CString& path);
    // The working folder with a trailing "/"; empty when it cannot be read.
    static CString getCurrentFolder();
    // path made absolute (relative to the working folder), backslashes turned into "/", "/./"
    // removed and "/../" folded into its parent. A final "/." or "/.." stays.
    static CString getAbsolutePath(const CString& path);
    // In place: blanks before the first separator dropped, separators unified and not doubled,
    // a leading "/" (or "/" after a drive's ":"), and with trailingSlash a final "/".
    static void cleanPath(CString& path, bool trailingSlash);
    // The text after the last ".", lower-cased; empty without a ".".
    static CString getFileExtension(const CString& name);
    // An empty path counts as existing for both.
    static bool fileExists(const CString& path);
    static bool folderExists(const CString& path);
    // Modification time in whole seconds; false (seconds untouched) when the path cannot be examined.
    static bool getFileTime(const CString& path, int64_t& seconds);
    // True when either path cannot be examined, else whether a was modified before b.
    static bool isFileOlder(const CString& a, const CString& b);
    // Creates every missing folder of path (mode 0755); keeps those made before a failure.
    static bool createFolders(const CString& path);
    static bool deleteFile(const CString& path);
    static bool deleteFolder(const CString& path); // an empty folder only
    static bool renameFile(const CString& from, const CString& to);
    // Replaces the file at path with bytes, never leaving a damaged or half-written file: the bytes
    // go to a temporary file in the same folder, are synced to the device and renamed over path, and
    // the folder is synced. A new file gets mode 0644, an existing one keeps its mode; a symbolic link
    // is written through (its target is replaced, the link stays). On failure the temporary file is
    // removed, the old file stays as it was and the error names the file. With heldLock, the new file
    // is locked (flock, exclusive) before it is renamed into place and its descriptor (close-on-exec) is
    // handed back in *heldLock, still holding the lock until the caller closes it; untouched on failure.
    [[nodiscard]] static CError* replaceFile(const CString& path, const CArray<uint8_t>& bytes,
                                             int* heldLock = nullptr);
    // Tests: every later replaceFile fails with an input/output error once limit bytes of the
    // temporary file are written (a disk failing part-way); a negative limit turns this off.
    static void setReplaceFileFailAfter(int64_t limit);
    // Tests: called by replaceFile with the target's path once the temporary file is complete, just
    // before its rename (a save that stalls there: a stopped process, a slow disk); null turns it off.
    static void setReplaceFileBeforeRename(void (*hook)(const CString& path));
    // What a system error number means, in words for the user ("no permission", "the disk is full",
    // "a symbolic link loop", ...; the system's own text, lower-cased, for the rarer ones).
    static CString errorWords(int errorNumber);
    static CString getUserPreferencesFolder();
    static CString getLocalPreferencesFolder();

    // Adds the files of folder (and with recursive those of its subfolders; with withFolders the
    // subfolders themselves) to list, keyed by full path. Names starting with "." are skipped;
    // files must pass matchesMasks; symbolic links are listed as files and never followed.
    [[nodiscard]] static CError* collectFiles(const CString& folder, bool recursive, bool withFolders,
                                              CFileList& list, const CArray<CString*>& include,
                                              const CArray<CString*>& exclude);
    // The lower-cased name matches no exclude mask and, when there are include masks, one of them.
    static bool matchesMasks(const CString& name, const CArray<CString*>& include,
                             const CArray<CString*>& exclude);

    // --- Alerts and errors -----------------------------------------------------------------------
    // kind 0 note, 1 caution, 2 plain. Written to the console log and standard error.
    static void showNotice(const CString& title, const CString& text, int32_t kind);
    // No alert can be shown here: the question is logged and answered with cancel (false).
    static bool askOkCancel(const CString& title, const CString& text, const CString& okTitle,
                            const CString& cancelTitle);
    // Reports a fatal error (consumed): its lines go to the console log and to standard error and,
    // with a display, into the alert dialog titled "Application Message" (the explanation, then the
    // lines, "<no details>" without any).
    static void showErrorMessage(CError* error);
    // Starts the alert dialog with title and text and returns at once.
    static void showAlertDialog(const std::string& title, const std::string& text);
    // Alert dialogs started on a thread's loop that have not ended: told by the dialog's process itself,
    // whichever thread started it, also after that thread has ended without its loop reporting the end.
    static int32_t openAlertCount();
    // Consumes error: dumps it to standard output when its first line is not empty.
    static void releaseError(CError* error);
    // Consumes error and returns its lines joined (each followed by "\n"); empty without an error.
    static CString errorToText(CError* error);
};

// The alert's text for error: the explanation, an empty line and the error's lines, cut to
// kAlertMaxLines (the last line then tells how many more the console log holds).
std::string alertText(CError* error);

// Whether text from position start matches mask as a whole: "?" one character, "*" any run
// (empty included), other characters exactly (case matters). Works on code points, whatever the
// forms of text and mask.
bool matchWildcard(const CString& text, const CString& mask, int32_t start = 0);

// Reads the 8-4-4-4-12 form (dash positions not examined) into 16 bytes in text order. False for
// a text shorter than 36 characters or at the first character that is not a hexadecimal digit
// (the bytes read so far stay).
bool parseGUIDString(const CString& text, uint8_t out[16]);

} // namespace qel
