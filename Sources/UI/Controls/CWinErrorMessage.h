// qel::CWinErrorMessage ("ui:win-error-message"): the error-message window, a window drag frame
// (CWinDrag) whose table adds the event "copy-to-clipboard".
//
// Its creator takes the object from the pooled allocator (null when it has none), zero-filled, and
// constructs it there. "copy-to-clipboard" puts its "title-message" on the window system's clipboard as
// plain UTF-8 text (an empty message as empty text). The document's template "ui:win-error-message"
// makes it a modal window root with its window renderer.
//
// Threads: the main thread, like every view.
// Library: qel_controls.
#pragma once

#include "UI/Controls/CWinDrag.h"

namespace qel {

inline constexpr const char* kTagWinErrorMessage = "ui:win-error-message";
// The source path the error-message window's bindings report.
inline constexpr char kWinErrorMessageSourcePath[] = "Sources/UI/Controls/CWinErrorMessage";

class CWinErrorMessage : public CWinDrag {
public:
    static constexpr const char* kEventCopyToClipboard = "copy-to-clipboard";

    CWinErrorMessage() = default;

    // "copy-to-clipboard": the message to the clipboard; never fails.
    [[nodiscard]] virtual CError* onCopyToClipboard();
    QEL_VIEW_EVENT_BINDING_AT(CWinErrorMessage, onCopyToClipboard, kWinErrorMessageSourcePath)

    static void initClassInfo(CClassInfo* info);
    static CObject* create();
};

} // namespace qel
