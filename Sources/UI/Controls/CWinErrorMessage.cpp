/*
 * Extends the draggable frame with a copy command whose handler reads the message when the event
 * arrives.
 */
#include "UI/Controls/CWinErrorMessage.h"

#include "Platform/Window.h"
#include "UI/Controls/ControlCreation.h"

namespace qel {

void CWinErrorMessage::initClassInfo(CClassInfo* info) {
    // CWinDrag has no bindings of its own, so the frame's are the base set.
    CFrame::initClassInfo(info);
    info->bindEvent(kEventCopyToClipboard, &onCopyToClipboard_binding);
}

CError* CWinErrorMessage::onCopyToClipboard() {
    plat::windowSystem().clipboard().writeText(getAttrString(kParamTitleMessage).toStdString());
    return nullptr;
}

CObject* CWinErrorMessage::create() {
    return createZeroFilled<CWinErrorMessage>();
}

} // namespace qel
