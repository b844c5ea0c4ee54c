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
