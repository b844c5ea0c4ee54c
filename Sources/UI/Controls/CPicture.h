// qel::CPicture ("ui:picture"): a passive view that draws item 0 of its current image-set range, tinted
// by its colour. The image is aligned in the view's box or where another view ("pic-alignment-target")
// would align its own first image, cut by a border list ("crop") and optionally repeated along either
// axis; the item's size becomes the view's compact size.
//
// Its class-info record is the view's: the attributes are read once at init, later changes are ignored.
// Cropping (anything but "crop" "0", also an absent attribute) uses a draw area of its own; without it
// the picture draws in area 1 (the clip box).
//
// Threads: the user-interface thread; tile workers only read the layer list and the image position.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/CViewLayerList.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagPicture = "ui:picture";

class CPicture : public CView {
public:
    static constexpr const char* kAttrPicAlignmentTarget = "pic-alignment-target";
    static constexpr const char* kAttrCrop = "crop";
    static constexpr const char* kAttrIsTilingX = "is-tiling-x";
    static constexpr const char* kAttrIsTilingY = "is-tiling-y";
    static constexpr const char* kCropOff = "0";
    // The view's clip box among its draw areas.
    static constexpr uint32_t kClipBoxArea = 1;

    CPicture() = default;
    ~CPicture() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;
    [[nodiscard]] CError* onViewAreaAttach() override;

    static CObject* create() { return new CPicture(); }

    int32_t imageX = 0;
    int32_t imageY = 0;
    CTarget<CView*> alignmentTarget;
    int32_t alignH = 0;
    int32_t alignV = 0;
    double cropBottom = 0.0;
    double cropLeft = 0.0;
    double cropRight = 0.0;
    double cropTop = 0.0;
    CViewLayerList layers;
    bool cropEnabled = false;
    bool tilingX = false;
    bool tilingY = false;
    uint32_t pictureArea = 0;
};

} // namespace qel
