// Names that several classes of the user interface read: attributes, events and their parameters,
// children, states and fixed texts. Each is defined here once; a class keeps beside it only the names
// that it alone reads. Includes nothing, so every user-interface file may include it.
// Library: qel_ui.
#pragma once

namespace qel {

// Attributes of the document's elements.
inline constexpr const char* kAttrAcceptChars = "accept-chars";
inline constexpr const char* kAttrActiveAudioGroups = "active-audio-groups";
inline constexpr const char* kAttrBridge = "bridge";
inline constexpr const char* kAttrBrightness = "brightness";
inline constexpr const char* kAttrCenterX = "center-x";
inline constexpr const char* kAttrCenterY = "center-y";
inline constexpr const char* kAttrColor = "color";
inline constexpr const char* kAttrColorList = "color-list";
inline constexpr const char* kAttrCompactHeight = "compact-height";
inline constexpr const char* kAttrCompactWidth = "compact-width";
inline constexpr const char* kAttrDefaultValue = "default-value";
inline constexpr const char* kAttrDropdownButtonPath = "dropdown-button-path";
inline constexpr const char* kAttrElement = "element";
inline constexpr const char* kAttrFontName = "font-name";
inline constexpr const char* kAttrGroupSelector = "group-selector";
inline constexpr const char* kAttrIsActive = "is-active";
inline constexpr const char* kAttrIsSelectAllOnFocus = "is-select-all-on-focus";
inline constexpr const char* kAttrIsShadowHidden = "is-shadow-hidden";
inline constexpr const char* kAttrIsVertical = "is-vertical";
inline constexpr const char* kAttrIsVirtualKeyboardAllowed = "is-virtual-keyboard-allowed";
inline constexpr const char* kAttrLabelTag = "label-tag";
inline constexpr const char* kAttrLastVirtualKeyboard = "last-virtual-keyboard";
inline constexpr const char* kAttrMaxParagraphLength = "max-paragraph-length";
inline constexpr const char* kAttrMultichangeDisplay = "multichange-display";
inline constexpr const char* kAttrOffsetX = "offset-x";
inline constexpr const char* kAttrOffsetY = "offset-y";
inline constexpr const char* kAttrOpacity = "opacity";
inline constexpr const char* kAttrOuterBorder = "outer-border";
inline constexpr const char* kAttrPicAlignmentH = "pic-alignment-h";
inline constexpr const char* kAttrPicAlignmentV = "pic-alignment-v";
inline constexpr const char* kAttrScrollStepSize = "scroll-step-size";
inline constexpr const char* kAttrSharedAttribute = "shared-attribute";
// "shared-attribute-name": the named value of the shared attribute a control binds (the shared
// attribute's own "attribute" is kAttrSharedAttributeName).
inline constexpr const char* kAttrSharedAttrName = "shared-attribute-name";
inline constexpr const char* kAttrSharedAttributeValue = "shared-attribute-value";
inline constexpr const char* kAttrTabGroup = "tab-group";
inline constexpr const char* kAttrTextAlignment = "text-alignment";
inline constexpr const char* kAttrTextAlignmentV = "text-alignment-v";
inline constexpr const char* kAttrTextColor = "text-color";
inline constexpr const char* kAttrTitle = "title";
inline constexpr const char* kAttrUIParamTag = "ui-param-tag";
inline constexpr const char* kAttrUiStyleShadowHidden = "ui-style-shadow-hidden";
inline constexpr const char* kAttrUpdateFps = "update-fps";
inline constexpr const char* kAttrValue = "value";
inline constexpr const char* kAttrValueListManualTag = "value-list-manual-tag";
inline constexpr const char* kAttrVirtualKeyboardTag = "virtual-keyboard-tag";

// Events.
inline constexpr const char* kEventAutoClick = "auto-click";
inline constexpr const char* kEventCopy = "copy";
inline constexpr const char* kEventCursorTimer = "cursor-timer";
inline constexpr const char* kEventEditboxTextChanged = "editbox-text-changed";
inline constexpr const char* kEventGroupChange = "group-change";
inline constexpr const char* kEventPaletteUpdatedFromParam = "palette-updated-from-param";
inline constexpr const char* kEventPaste = "paste";
inline constexpr const char* kEventTextChanged = "text-changed";
inline constexpr const char* kEventTitleChanged = "title-changed";
inline constexpr const char* kEventUpdateScroller = "update-scroller";
inline constexpr const char* kEventUpdateTimer = "update-timer";
inline constexpr const char* kEventValuesChanged = "values-changed";
inline constexpr const char* kEventVirtualKeyboardPress = "virtual-keyboard-press";

// Parameters of events.
inline constexpr const char* kParamButton = "button";
inline constexpr const char* kParamCapsButton = "caps-button";
inline constexpr const char* kParamCombineChanges = "combine-changes";
inline constexpr const char* kParamDelta = "delta";
inline constexpr const char* kParamFilename = "filename";
inline constexpr const char* kParamIndex = "index";
inline constexpr const char* kParamIsCancelled = "is-cancelled";
inline constexpr const char* kParamIsDoubleClick = "is-double-click";
inline constexpr const char* kParamIsShift = "is-shift";
inline constexpr const char* kParamIsTab = "is-tab";
inline constexpr const char* kParamKey = "key";
inline constexpr const char* kParamParagraphIndex = "paragraph-index";
inline constexpr const char* kParamPath = "path";
inline constexpr const char* kParamText = "text";
inline constexpr const char* kParamX = "x";
inline constexpr const char* kParamXButton = "xbutton";
inline constexpr const char* kParamY = "y";

// Names and paths of children and of the objects a view reaches.
inline constexpr const char* kCursorTimerPath = ".window-renderer.cursor-timer";
inline constexpr const char* kNameLabel = "label";
inline constexpr const char* kNameUIParam = "ui-param";
inline constexpr const char* kPathController = ".ui-param-controller";

// States of views.
inline constexpr const char* kStateError = "error";
// The colour-table state of a hovered part (the view state is kStateHover, "hover").
inline constexpr const char* kColorStateHover = "Hover";
inline constexpr const char* kStateShow = "show";

// Values of "pic-alignment-h", "pic-alignment-v", "window-alignment", "text-alignment" and the placement of a
// selector's list.
inline constexpr const char* kAlignBottom = "bottom";
inline constexpr const char* kAlignCenter = "center";
inline constexpr const char* kAlignRight = "right";
inline constexpr const char* kPlacementLeft = "left";
inline constexpr const char* kTextAlignRight = "right";

// The size "compact" of a text view's edit box.
inline constexpr const char* kSizeNameCompact = "compact";

// The reference that binds a shared attribute's named value: "{*/<object> <name>}".
inline constexpr const char* kSharedRefOpen = "{*/";
inline constexpr const char* kSharedRefBlank = " ";
inline constexpr const char* kSharedRefClose = "}";

// Tab groups: the list's name prefix, and what "." and "#" become in the group name.
inline constexpr const char* kTabGroupListPrefix = ".tab-group-value-list-";
inline constexpr const char* kTabGroupNameReplacement = "--";
inline constexpr const char* kTabGroupNameDot = ".";
inline constexpr const char* kTabGroupNameHash = "#";

// Texts: flags written as text, the title of an entry without one, the separator of a palette's scheme and
// colour names, of rows of a list, and the pattern of a size in percent.
inline constexpr const char* kPercentPattern = "*%";
inline constexpr const char* kRowSeparator = ";";
inline constexpr const char* kTextFalse = "false";
inline constexpr const char* kTextNameSeparator = " // ";
inline constexpr const char* kTextNoTitle = "?";
inline constexpr const char* kTextTrue = "true";
} // namespace qel
