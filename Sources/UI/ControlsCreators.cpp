#include "UI/ControlsCreators.h"

#include "UI/CControlArray.h"
#include "UI/CDynListPresets.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"
#include "UI/CStateSwitch.h"
#include "UI/CTextView.h"
#include "UI/CValueListAudio.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"

namespace qel {

const CCreatorEntry controlsCreatorTable[] = {
    {kTagTextView, CTextView::create, CTextView::initClassInfo},
    {kTagValueListAudio, CValueListAudio::create, CValueListAudio::initClassInfo},
    {kTagStateSwitch, CStateSwitch::create, CObject::initClassInfo},
    {kTagControlArray, CControlArray::create, CControlArray::initClassInfo},
    {kTagDynListPresets, CDynListPresets::create, CDynListPresets::initClassInfo},
    {kTagFrameBase, CFrame::create, CFrame::initClassInfo},
    {kTagShadow, CFrame::create, CFrame::initClassInfo},
    {kTagWindowDrag, CWinDrag::create, CFrame::initClassInfo},
    {kTagWinErrorMessage, CWinErrorMessage::create, CWinErrorMessage::initClassInfo},
    {kTagStatusLineController, CStatusLineController::create, CFrame::initClassInfo},
    {kTagMouseMoveNotifier, CMouseMoveNotifier::create, CView::initClassInfo},
    {kTagPluginControl, CPluginControl::create, CPluginControl::initClassInfo},
    {kTagPresetManager, CPresetManager::create, CPresetManager::initClassInfo},
    {kTagLevelMeterListener, CLevelMeterListener::create, CLevelMeterListener::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
