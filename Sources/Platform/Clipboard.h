// plat::ClipboardBackend: plain text on the system clipboard.
//
// systemClipboard() is the process-wide back end, chosen on first use: X11's CLIPBOARD selection
// when a display can be opened (DISPLAY), otherwise an in-process store, so that copy and paste
// inside the editor still work without a display.
//
// X11 back end: a private connection with an unmapped window owns the selection after
// writeText; a service thread answers other clients' requests (TARGETS, UTF8_STRING, TEXT,
// STRING) until ownership passes to another client. readText asks the owner for UTF8_STRING,
// then STRING (Latin-1), waiting at most one second. Transfers in increments (INCR) are not
// taken; a text larger than one request is not offered.
//
// Threads: every operation may be called from any thread; the back end serialises its calls.
// Library: platform.
#pragma once

#include <memory>
#include <string>

namespace plat {

enum class ClipboardTextKind {
    Utf16, // 16-bit units in native byte order
    Utf8,
    Latin1, // one character per byte
};

struct ClipboardText {
    ClipboardTextKind kind = ClipboardTextKind::Utf8;
    std::string bytes;
};

class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    // Fills out with the clipboard's text; false when there is no usable text.
    virtual bool readText(ClipboardText& out) = 0;
    // Replaces the clipboard's contents with UTF-8 text; false when that failed.
    virtual bool writeText(const std::string& utf8) = 0;
};

// A clipboard that lives in this process only.
std::unique_ptr<ClipboardBackend> makeMemoryClipboard();
// The CLIPBOARD selection of the named X display (null: DISPLAY); null when it cannot be opened.
std::unique_ptr<ClipboardBackend> makeX11Clipboard(const char* displayName);
// The process-wide back end (see above); lives until the library is unloaded.
ClipboardBackend& systemClipboard();

} // namespace plat
