// qel::postUserMessage and its queue: what the user must be told by code that has no window of its own
// (application data that cannot be read or saved, a host setting that was refused).
//
// A message is kept until an editor takes it: the editor that is open shows it at once, else the next
// one to open shows it (CPluginControl, in the error-message window). Each message also goes to the
// console log. A message equal to one still waiting is not kept twice, and the queue keeps the latest
// kUserMessagesKept texts, so a failure repeated by every instance or every write costs nothing.
//
// A message outlives its process until an editor shows it: each message is added, when it is raised, to
// the local store's item "unshown-messages" (one message a line, under the store's edit lock, so that
// processes raising at once keep all theirs), and takeUserMessages hands out those kept by any process
// first, once, removing them (the item goes once it holds none). A process killed right after raising a
// message (a host's plug-in scan on its time-out) thus loses nothing. Raising never waits for the folder's
// lock: while another program holds it, the message goes at once to a file of the process's own,
// "unshown-messages-<process id>-<random>", which needs no folder lock and which the process keeps locked
// (flock) while it runs, and a thread of this module adds it to the kept ones as soon as the folder's lock
// is free (and keepUnshownMessages, an unload step, makes a last attempt). The files of processes that
// ended before they could (killed, or ended while the lock was held) are gathered by the next process
// that has the folder's lock: those whose own lock it can have, whatever their process ids say (a host
// in its own process-id namespace names its file with an id that means another process, or none, to the
// others). Nothing is kept where the product's folder does not exist.
//
// userMessageNotifier() tells its listeners (id 0) after each message was queued, on the posting thread
// and without the queue's lock: a listener hands the work on to its own thread.
//
// Threads: any thread (not the audio thread: a message is made of strings).
// Library: qel_core.
#pragma once

#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

#include <vector>

namespace qel {

inline constexpr int32_t kUserMessagesKept = 16;

// toConsole false: the caller wrote its own console line.
void postUserMessage(const CString& text, bool toConsole = true);
// Shows the message in this process's editor only, never keeping it on disk: for what the next process
// meets again and tells itself (a damaged item left where it is).
void showUserMessage(const CString& text, bool toConsole = true);
// Posts the message and keeps it on disk at once: among the kept messages, or, while another program
// holds the folder's lock, in this process's own file. True once it is there (also when an equal message
// was); false when it could not be written (a full disk, no product folder, the store busy on another
// thread), and then it waits for this process's editor only. For a message that must not be lost before
// what it tells is done (a damaged item is set aside only once its message is kept).
bool keepUserMessage(const CString& text, bool toConsole = true);
// Takes back a message not shown yet whose words no longer hold (what it told was undone): from the
// queue, from what is still to be kept, and from the kept messages should a write have taken it.
void withdrawUserMessage(const CString& text);
// Tests: called between a gatherer's opening of another process's own file and its attempt at the
// file's lock, with the file's path (null: none).
void setOwnFileGatherHook(void (*hook)(const CString& path));
// Moves the waiting messages, oldest first (those kept by earlier processes first), into out (emptied
// first); false when none waited.
bool takeUserMessages(std::vector<CString>& out);
// At unload: ends the thread that waits for the folder's lock and writes what it still had to write (or
// remove), waiting for the lock at most CAppDataEditLock::kEditLockUIWaitMs (unload runs on the host's
// main thread, which must not freeze for a stalled program).
void keepUnshownMessages();
// Whether messages raised, or shown, are still to be written to (or removed from) the kept ones on disk.
bool userMessagesPendingOnDisk();
inline constexpr const char* kUnshownMessagesItem = "unshown-messages";
// The number of messages waiting.
int32_t userMessageCount();
CUpdateNotifier& userMessageNotifier();
// Frees the queue and the notifier (at unload, with the application-data stores).
void destroyUserMessages();

} // namespace qel
