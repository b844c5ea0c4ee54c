// qel::postUserMessage and its queue: what the user must be told by code that has no window of its own
// (application data that cannot be read or saved, a host setting that was refused).
//
// A message is kept until an editor takes it: the editor that is open shows it at once, else the next
// one to open shows it (CPluginControl, in the error-message window). Each message also goes to the
// console log. A message equal to one still waiting is not kept twice, and the queue keeps the latest
// kUserMessagesKept texts, so a failure repeated by every instance or every write costs nothing.
//
// A message no editor took before the product is unloaded (a host's plug-in scan, an instance made and
// closed without its editor) is kept on disk: keepUnshownMessages, an unload step, adds the waiting
// messages to the local store's item "unshown-messages" (one message a line, under the store's edit lock,
// so that processes ending at once keep all theirs), and takeUserMessages hands them out first, once,
// emptying the item.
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
// Adds the messages still waiting to the kept ones on disk and empties the queue (at unload).
void keepUnshownMessages();
inline constexpr const char* kUnshownMessagesItem = "unshown-messages";
// The number of messages waiting.
int32_t userMessageCount();
CUpdateNotifier& userMessageNotifier();
// Frees the queue and the notifier (at unload, with the application-data stores).
void destroyUserMessages();

} // namespace qel
