// qel::CClipboard: plain text on the system clipboard for the text views, edit boxes, readouts and
// the error-message window.
//
// The text goes through the platform's clipboard back end (X11 CLIPBOARD selection with a display,
// an in-process store without one). Reading accepts the back end's UTF-16, UTF-8 and Latin-1 text;
// writing always puts UTF-8.
//
// Threads: called on the main (editor) thread; no state survives between calls. Failures are not
// reported: a text that cannot be read comes back empty, a failed write leaves the clipboard as the
// back end left it.
// Library: qel_core.
#pragma once

#include "Core/CString.h"

namespace plat {
class ClipboardBackend;
struct ClipboardText;
} // namespace plat

namespace qel {

class CClipboard {
public:
    // Replaces text with the clipboard's text; empty when there is no usable text.
    static void getText(CString& text);
    // Replaces the clipboard's contents with text (as UTF-8).
    static void setText(const CString& text);

    // Decodes clipboard data into text: UTF-16 units become characters (a valid surrogate pair one
    // character above 0xFFFF), the text staying 8-bit while every character is below 256; UTF-8 by
    // the string's lenient decoder; Latin-1 one character per byte.
    static void decode(const plat::ClipboardText& data, CString& text);

    // Tests: the back end to use instead of the system one; null returns to the system's.
    static void useBackend(plat::ClipboardBackend* backend);
};

} // namespace qel
