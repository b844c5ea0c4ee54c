#include "UI/Controls/CWinErrorMessage.h"

#include "UI/Controls/ControlCreation.h"

namespace qel {

void CWinErrorMessage::initClassInfo(CClassInfo* info) {
    CFrame::initClassInfo(info);
    info->bindEvent(kEventCopyToClipboard, &onCopyToClipboard_binding);
}

CError* CWinErrorMessage::onCopyToClipboard() {
    return nullptr;
}

CObject* CWinErrorMessage::create() {
    return createZeroFilled<CWinErrorMessage>();
}

} // namespace qel
