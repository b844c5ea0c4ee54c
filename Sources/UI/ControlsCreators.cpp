/*
 * Holds data and no logic: each row ties a tag to the function that makes an instance and the
 * function that fills the class's attribute and event bindings. The tags and functions come from
 * the included headers, so a new control needs its header here as well as a row. The library
 * header declares the array without a length, so code that sees only that declaration cannot take
 * its size and needs the closing row to know where to stop. Including that header also matters for
 * linkage: a const array at namespace scope would otherwise be local to this source file and the
 * declaration would find no definition.
 */
#include "UI/ControlsCreators.h"

#include "UI/CControlArray.h"
#include "UI/CDynListPresets.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"
#include "UI/CStateSwitch.h"
#include "UI/CTextView.h"
#include "UI/CValueListAudio.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CCabSelector.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CLevelMeterSimple.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"

namespace qel {

// The third column is not always the class's own function. CWinDrag declares no initClassInfo and
// its row names the frame's: its mouse handlers override the frame's virtual methods, so the
// frame's bindings reach them. CWinErrorMessage binds one more event and has to name its own
// function, or "copy-to-clipboard" would stay unbound. When a class whose row names a base gains
// its first binding, change this column too. Several tags may share a class: kTagFrameBase and
// kTagShadow both make a plain CFrame with the same bindings. Add rows before the last one, which
// has null functions and only marks the end.
const CCreatorEntry controlsCreatorTable[] = {
    {kTagTextView, CTextView::create, CTextView::initClassInfo},
    {kTagValueListAudio, CValueListAudio::create, CValueListAudio::initClassInfo},
    {kTagStateSwitch, CStateSwitch::create, CObject::initClassInfo},
    // A state of a switch is a plain object, made through the table so that no line is logged.
    {kTagStateData, createPlainObject, CObject::initClassInfo},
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
    {kTagUIParamController, CUIParamController::create, CUIParamController::initClassInfo},
    {kTagKnob, CKnob::create, CKnob::initClassInfo},
    {kTagCaption, CCaption::create, CCaption::initClassInfo},
    {kTagColorFill, CColorFill::create, CView::initClassInfo},
    {kTagButtonBase, CButton::create, CButton::initClassInfo},
    {kTagButtonAB, CButtonAB::create, CButtonAB::initClassInfo},
    {kTagPicture, CPicture::create, CView::initClassInfo},
    {kTagKnobLabels, CKnobLabels::create, CKnobLabels::initClassInfo},
    {kTagMultiChangeDisplay, CMultiChangeDisplay::create, CMultiChangeDisplay::initClassInfo},
    {kTagSimpleSlider, CSimpleSlider::create, CSimpleSlider::initClassInfo},
    {kTagParamGroupController, CParamGroupController::create, CParamGroupController::initClassInfo},
    {kTagLevelMeterSimple, CLevelMeterSimple::create, CLevelMeterSimple::initClassInfo},
    {kTagHistory, CHistory::create, CHistory::initClassInfo},
    {kTagCabSelector, CCabSelector::create, CCabSelector::initClassInfo},
    {kTagQuickPresetSelector, CQuickPresetSelector::create, CQuickPresetSelector::initClassInfo},
    {kTagGradientBase, CGradientBase::create, CView::initClassInfo},
    {kTagSpotlightBase, CSpotlightBase::create, CView::initClassInfo},
    {kTagLastCheckDate, CLastCheckDate::create, CLastCheckDate::initClassInfo},
    {kTagScrollerBar, CScrollerBar::create, CScrollerBar::initClassInfo},
    {kTagSelectorFPS, CSelectorFPS::create, CSelectorFPS::initClassInfo},
    {kTagSelectorSharedAttr, CSelectorSharedAttr::create, CSelectorSharedAttr::initClassInfo},
    {kTagSelectorScale, CSelectorScale::create, CSelectorScale::initClassInfo},
    {kTagColorPicker, CColorPicker::create, CColorPicker::initClassInfo},
    {kTagReadOut, CReadOut::create, CReadOut::initClassInfo},
    {kTagReadOutAlt, CReadOutAlt::create, CReadOutAlt::initClassInfo},
    {kTagInstancePresetSelector, CInstancePresetSelector::create, CInstancePresetSelector::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
