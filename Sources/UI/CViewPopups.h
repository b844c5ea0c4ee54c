// Names of the popup side of qel::CView (CViewPopups.cpp): the events a view answers and raises for
// popups and child windows, the parameters of "popup-toggle" and of the window requests it makes.
//
// A "popup-toggle" closes the open popup of its tag (the view's local popup, or the separate window of
// that tag remembered by the root view of the outermost window), then, unless that was all it should
// do, asks the window opener (through the window shared data) for a new window "popup-<n>" placed
// below the view (or at "shift-x", "shift-y" from the window's origin with "is-manual-coords"); the
// request waits until the window being closed is gone. "popup-created" records the new window,
// "popup-result" goes on to the view's "popup-result-target" and closes the popup, and
// "pre-close-window" is answered with a confirmation.
// Library: qel_ui.
#pragma once

namespace qel {

inline constexpr const char* kEventPopupToggle = "popup-toggle";
inline constexpr const char* kEventPopupResult = "popup-result";
inline constexpr const char* kEventPopupClosed = "popup-closed";
inline constexpr const char* kEventPopupCreated = "popup-created";
inline constexpr const char* kEventPreCloseWindow = "pre-close-window";

inline constexpr const char* kParamPopupTag = "popup-tag";
inline constexpr const char* kParamAlwaysClose = "is-popup-toggle-always-close";
inline constexpr const char* kParamAlwaysCreate = "is-popup-toggle-always-create";
inline constexpr const char* kParamDoShowError = "do-showerror";
inline constexpr const char* kParamIsManualCoords = "is-manual-coords";
inline constexpr const char* kParamShiftX = "shift-x";
inline constexpr const char* kParamShiftY = "shift-y";
inline constexpr const char* kParamIsSameWidth = "is-same-width";
inline constexpr const char* kParamWidthModif = "width-modif";
inline constexpr const char* kParamTag = "tag";
inline constexpr const char* kParamPopupWidth = "popup-width";
inline constexpr const char* kParamSource = "source";
inline constexpr const char* kParamTitle = "title";
inline constexpr const char* kParamTitleMessage = "title-message";
inline constexpr const char* kParamOwnerWindow = "owner-window";
inline constexpr const char* kParamIsCopyHidden = "is-copy-to-clipboard-hidden";
inline constexpr const char* kPopupWidthCompact = "compact";
inline constexpr const char* kPopupNamePrefix = "popup-";
// Requests of this tag are made by the root view of the outermost window.
inline constexpr const char* kTagSpectrumEditor = "ui:spectrum-editor";

inline constexpr const char* kAttrPopupResultTarget = "popup-result-target";
inline constexpr const char* kAttrWinErrorMessageTag = "win-error-message-tag";

inline constexpr char kMsgPopupResultLoop[] = "Infinite loop caused by popup-result-target";

} // namespace qel
