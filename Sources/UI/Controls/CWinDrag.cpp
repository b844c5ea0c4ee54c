#include "UI/Controls/CWinDrag.h"

#include "UI/Controls/ControlCreation.h"

namespace qel {

CError* CWinDrag::init() {
    QEL_TRY_IN(getFullName(), CFrame::init());
    return nullptr;
}

CObject* CWinDrag::create() {
    return createZeroFilled<CWinDrag>();
}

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
