// qel::CFontObject ("font"): the fonts of one typeface in up to five style slots, loaded from its
// children in initChilds. A style child is a plain object whose name is the style, with
// "is-font-style" set to true and a "file" naming the font (an embedded resource, else a file);
// other children are ignored. An unknown style name stops the loading with an error; the slots
// filled before it keep their fonts. Text code takes an empty slot's font from "regular".
//
// Threads: the main thread, while the shared document loads; afterwards the fonts do not change.
// Library: qel_graphics.
#pragma once

#include "Core/CObject.h"
#include "Other/CFont.h"

namespace qel {

constexpr char kTagFontObject[] = "font";
constexpr char kAttrIsFontStyle[] = "is-font-style";
constexpr char kErrUnknownFontStyle[] =
    "@qelstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.";

class CFontObject : public CObject {
public:
    // Style slots, in the order their names are compared.
    enum Style : int32_t {
        styleBold = 0,
        styleBoldItalic,
        styleItalic,
        styleRegular,
        styleSuperscript,
        styleCount
    };
    static constexpr const char* kStyleNames[styleCount] = {"bold", "bold-italic", "italic", "regular",
                                                            "superscript"};

    CFontObject() = default;
    ~CFontObject() override;

    // Runs the base phase, then fills the style slots from the children.
    [[nodiscard]] CError* initChilds() override;

    // The font of a slot, or null.
    CFont* getFont(int32_t style) const { return style >= 0 && style < fonts.count ? fonts[style] : nullptr; }

    COwnedArray<CFont> fonts; // exactly styleCount slots after initChilds
};

CObject* createFontObject();

// The creator table of the resource objects ("fileset", "font", "imageset").
extern const CCreatorEntry resourceObjectCreatorTable[];

} // namespace qel
