#include "Audio/VST/CAudioWrapperVST3Editor.h"

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CSystem.h"
#include "Core/Numeric.h"
#include "Other/CParamInterface.h"
#include "UI/CWindowRenderer.h"
#include "UI/SharedNames.h"

#include <string>

namespace qel {

using namespace Steinberg;

namespace {

constexpr const char* kPathMainWindowRenderer = "ui.main-window.window-renderer";

std::string& documentOverride() {
    static std::string name;
    return name;
}

CString documentName() {
    return CString(documentOverride().empty() ? kEditorDocument : documentOverride().c_str());
}

// A failed attribute setting reaches only the console log.
void logSettingError(CError* error) {
    if (error) CError::printAndDelete(QEL_WRAP(error));
}

// Why the editor cannot open is told once: while an alert is on the screen, another attempt (a host that
// retries, another instance's editor) reaches the console only.
void tellOpenFailure(CError* error) {
    if (CSystem::openAlertCount() == 0)
        CSystem::showErrorMessage(error);
    else
        CError::printAndDelete(error);
}

} // namespace

void CAudioWrapperVST3Editor::setDocumentForTests(const char* name) {
    documentOverride() = name ? name : "";
}

CAudioWrapperVST3Editor::CAudioWrapperVST3Editor(CAudioWrapperVST3* effect, const ViewRect& rect,
                                                 double uiScale, CObject* connectorRoot)
    : EditorView(static_cast<Vst::IEditController*>(effect), &rect), effect(effect),
      connectorRoot(connectorRoot), uiScale(uiScale), widthPoints(rect.getWidth()),
      heightPoints(rect.getHeight()) {}

CAudioWrapperVST3Editor::~CAudioWrapperVST3Editor() {
    // Released without removed: the same work, the host's run loop first.
    tearDown();
    if (effect) effect->forgetEditorView(this);
}

tresult CAudioWrapperVST3Editor::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<IPlugViewContentScaleSupport>(this, iid, obj)) return kResultOk;
    return EditorView::queryInterface(iid, obj);
}

tresult CAudioWrapperVST3Editor::attached(void* parent, FIDString type) {
    if (uiRoot || isAttached()) return kResultFalse;
    // A terminated instance has nothing to show.
    if (!effect || effect->initializeDepth() == 0 || !connectorRoot) return kResultFalse;
    const tresult result = EditorView::attached(parent, type);
    if (result != kResultOk) return result;

    // The document's timers and bridges run on the user interface's loop: bound to this thread and
    // pumped by the host's run loop before anything is made.
    const IPtr<Linux::IRunLoop> runLoop = queryInterfaceOf<Linux::IRunLoop>(getFrame());
    if (CError* error = hostLoop.attach(runLoop.get())) {
        // A host fault (no frame, or a frame without its run loop), not the user's: the console says it.
        CError::printAndDelete(QEL_WRAP(error));
        EditorView::removed();
        return kResultFalse;
    }

    CObject* root = nullptr;
    if (CError* error = CApplication::initRootObject(&root, emptyString)) {
        tellOpenFailure(QEL_WRAP(error));
        hostLoop.detach();
        EditorView::removed();
        return kResultFalse;
    }
    logSettingError(root->setAttribute(CString(kAttrRootIsVST3), CString(kTextTrue), true));
    logSettingError(root->setAttributePtr(CString(kAttrBaseConnectorRootPtr), connectorRoot, true));
    logSettingError(root->setAttributePtr(CString(kAttrParentWindow), parent, true));
    logSettingError(root->setAttributeDouble(CString(kAttrVisualScale), uiScale, true));
    logSettingError(root->setAttributeLiteral(CString(kAttrRootPluginTech), CString(kPluginTechText), true));
    if (CError* error = root->loadXMLData(documentName(), false)) {
        tellOpenFailure(QEL_WRAP(error));
        root->destroy();
        hostLoop.detach();
        EditorView::removed();
        return kResultFalse;
    }
    uiRoot = root;

    if (CError* error = openContent()) {
        // Not shown to the user; the console keeps the reason.
        CError::printAndDelete(QEL_WRAP(error));
        tearDown();
        return kResultFalse;
    }
    const double pixelScale = content->pixelScale();
    setRect({0, 0, roundToInt32(widthPoints * pixelScale), roundToInt32(heightPoints * pixelScale)});
    // The instance's latency timer may run on this loop (hosts that offer a run loop only to views).
    lentRunLoop = runLoop;
    effect->lendRunLoop(lentRunLoop.get());
    return kResultOk;
}

CError* CAudioWrapperVST3Editor::openContent() {
    // The main window's renderer has read "ParentWindow" and "VisualScale" and opens the content in the
    // host's window itself; a missing one (no main window at all, too), or an object of another class in
    // its place, is a broken document.
    auto* renderer = dynamic_cast<CWindowRenderer*>(uiRoot->findObject(CString(kPathMainWindowRenderer)));
    if (!renderer) return QEL_RAISE(kErrEditorNoRenderer, CString(kPathMainWindowRenderer));
    content = std::make_unique<CAudioWrapperVST3EditorRenderer>(renderer);
    return nullptr;
}

void CAudioWrapperVST3Editor::tearDown() {
    if (lentRunLoop && effect) effect->takeBackRunLoop(lentRunLoop.get());
    lentRunLoop.reset();
    hostLoop.detach();
    content.reset();
    if (uiRoot) {
        CObject* root = uiRoot;
        uiRoot = nullptr;
        root->destroy();
    }
    if (isAttached()) EditorView::removed();
}

tresult CAudioWrapperVST3Editor::removed() {
    tearDown();
    return kResultOk;
}

void CAudioWrapperVST3Editor::detachFromInstance() {
    tearDown();
}

tresult CAudioWrapperVST3Editor::onWheel(float distance) {
    if (content) content->injectMouseWheel(distance < 0);
    return kResultOk;
}

void CAudioWrapperVST3Editor::fitSize(ViewRect& rect) const {
    // A fixed editor keeps its own size; a resizable one grows to its smallest. Either way a host's 0 x 0
    // or negative size never becomes the size the view reports.
    const ViewRect& own = getRect();
    uint32_t minWidth = 0, minHeight = 0;
    const bool resizable =
        effect && effect->usesWindowResizing() && effect->getMinWindowSize(minWidth, minHeight);
    const int32_t width = resizable ? std::max(rect.getWidth(), int32_t(minWidth)) : own.getWidth();
    const int32_t height = resizable ? std::max(rect.getHeight(), int32_t(minHeight)) : own.getHeight();
    rect.right = rect.left + std::max(width, 1);
    rect.bottom = rect.top + std::max(height, 1);
}

tresult CAudioWrapperVST3Editor::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    ViewRect fitted = *newSize;
    fitSize(fitted);
    if (effect) effect->setWindowSize(uint32_t(fitted.getWidth()), uint32_t(fitted.getHeight()));
    return EditorView::onSize(&fitted);
}

tresult CAudioWrapperVST3Editor::canResize() {
    return effect && effect->usesWindowResizing() ? kResultTrue : kResultFalse;
}

tresult CAudioWrapperVST3Editor::checkSizeConstraint(ViewRect* rect) {
    // A fixed editor has no constraint to offer (its size is its own); a resizable one fits the rect.
    if (!rect || canResize() != kResultTrue) return kResultFalse;
    fitSize(*rect);
    return kResultTrue;
}

} // namespace qel
