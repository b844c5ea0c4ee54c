// CAudioWrapperVST3Editor: the editor view of one instance, the view a host gets from
// createView("editor") and embeds in its X11 window.
//
// The view builds nothing until the host attaches it (hosts make and drop views to probe for an
// editor). attached(parent, "X11EmbedWindowID"):
//   1. a second attachment without removed is refused;
//   2. the user interface's loop is bound to the host's UI thread and pumped by the frame's
//      Linux::IRunLoop (CHostRunLoopVST3); a frame without one is refused with a console line;
//   3. the user-interface root is created through the application and given the five root attributes
//      ("IsVST3", "BaseConnectorRootPtr", "ParentWindow" = the host's XID, "VisualScale",
//      "plugin-tech"); a failed setting is logged and otherwise ignored;
//   4. "UserInterface.xml" loads into it (an error: the alert, the root destroyed, refused);
//      the alert of a failed open is shown once: while one is on the screen, a later failure reaches
//      the console only;
//   5. openContent shows the document inside the host's window (see CAudioWrapperVST3EditorContent.h).
// Every refusal leaves the view detached and answers kResultFalse.
//
// Sizes: ViewRects are physical pixels. createView gives the editor's size in points (the product's
// window size times the UI scale); once attached, getSize answers the applied size, those points times
// the window system's pixel scale (an X display's Xft.dpi / 96, rounded). setContentScaleFactor is
// refused: the pixel scale comes from the window system, and the view never asks the host to resize.
//
// Lifetime: removed (and the effect's terminate, and a release without removed) first unregisters from
// the host's run loop, then closes the content and destroys the root; the view can be attached again.
// The view keeps the effect referenced while it lives, and the effect knows its live views (terminate
// removes them before the instance goes).
//
// Threads: every call on the host's UI thread.
// Library: qel_vst3.
#pragma once

#include "Audio/VST/CAudioWrapperVST3EditorContent.h"
#include "Audio/VST/CHostRunLoopVST3.h"
#include "Core/CObject.h"
#include <vst3/helpers/pluginview.h>

#include <memory>

namespace qel {

class CAudioWrapperVST3;

// The view's name in createView.
inline constexpr const char* kEditorViewName = "editor";
// The compiled document the view loads into its root.
inline constexpr const char* kEditorDocument = "UserInterface.xml";
// Attributes the view sets on the user-interface root ("VisualScale" and "ParentWindow" are the window
// renderer's kAttrVisualScale and kAttrParentWindow).
inline constexpr const char* kAttrRootIsVST3 = "IsVST3";
inline constexpr const char* kAttrRootPluginTech = "plugin-tech";
// The format's credit line, shown in the settings window's footer.
inline constexpr const char* kPluginTechText = "VST3 PlugIn Technology by Steinberg";
// The console line of a main window without its window renderer, or with an object of another class in
// its place (%1 the renderer's path).
inline constexpr char kErrEditorNoRenderer[] =
    "@qelstr_CAudioWrapperVST3Editor_attached_NoRenderer The editor's main window has no window renderer "
    "'%1'.";

class CAudioWrapperVST3Editor : public Steinberg::EditorView, public Steinberg::IPlugViewContentScaleSupport {
public:
    // rect: the editor's size in points (left, top 0); uiScale: the core's UI scale; connectorRoot: the
    // instance's root (borrowed; the effect outlives the view).
    CAudioWrapperVST3Editor(CAudioWrapperVST3* effect, const Steinberg::ViewRect& rect, double uiScale,
                            CObject* connectorRoot);
    ~CAudioWrapperVST3Editor() override;

    // ---- FUnknown ----
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return FObject::addRef(); }
    Steinberg::uint32 release() override { return FObject::release(); }

    // ---- IPlugView ----
    Steinberg::tresult attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult removed() override;
    // One wheel step into the content, downwards for a negative distance; always kResultOk.
    Steinberg::tresult onWheel(float distance) override;
    Steinberg::tresult onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult canResize() override;
    // onSize keeps the size within what the editor can show (fitSize); checkSizeConstraint fits a
    // resizable editor's rect and refuses for a fixed one.
    Steinberg::tresult checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // ---- IPlugViewContentScaleSupport ----
    Steinberg::tresult setContentScaleFactor(float) override { return Steinberg::kResultFalse; }

    // The effect's terminate: removed's work when the view is still attached.
    void detachFromInstance();

    // The user-interface root while attached, else null.
    CObject* getUIRoot() const { return uiRoot; }
    // What shows the document while attached, else null.
    CAudioWrapperVST3EditorContent* getContent() const { return content.get(); }
    double getUIScale() const { return uiScale; }

    // Tests: the document later attachments load (null: "UserInterface.xml" again); a file path works
    // as well as an embedded resource's name.
    static void setDocumentForTests(const char* name);

private:
    // Its own size for a fixed editor; at least its smallest for a resizable one; never below 1 x 1.
    void fitSize(Steinberg::ViewRect& rect) const;
    // Shows the document inside the host's window: the one place where the view meets the window
    // renderer. Null on success, else a line for the console (the attachment then fails silently).
    [[nodiscard]] CError* openContent();
    // removed's work: the host's run loop first, then the content and the root.
    void tearDown();

    CAudioWrapperVST3* effect;
    CObject* connectorRoot;
    double uiScale;
    int32_t widthPoints, heightPoints; // the editor's size in points, as created
    CObject* uiRoot = nullptr;         // owned while attached
    std::unique_ptr<CAudioWrapperVST3EditorContent> content;
    CHostRunLoopVST3 hostLoop;
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> lentRunLoop; // lent to the effect for its latency timer
};

} // namespace qel
