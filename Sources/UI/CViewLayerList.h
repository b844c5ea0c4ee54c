// qel::CViewLayerList: an image item of a view prepared for drawing, one draw-layer record per image
// layer, in drawing order.
//
// A control keeps one list per image it draws and refills it in every frame preparation
// (CView::addImageLayer); CView::drawLayers blits it into tiles. The records belong to the window
// shared data's draw-layer pool (CDrawLayerPool.h): they stay valid until the pool hands them out again
// in a later preparation, and a list never frees them. A null record (no window shared data) draws
// nothing.
//
// width and height are the item's size in window pixels at the window's scale; repeated drawing steps
// by them.
//
// Threads: filled on the user-interface thread during the frame preparation; tile workers only read.
// Library: qel_ui.
#pragma once

#include "Core/CArray.h"
#include "UI/CDrawLayerPool.h"

#include <cstdint>

namespace qel {

class CViewLayerList {
public:
    CViewLayerList() = default;
    CViewLayerList(const CViewLayerList&) = delete;
    CViewLayerList& operator=(const CViewLayerList&) = delete;

    int32_t count() const { return layers.size(); }
    bool isEmpty() const { return layers.isEmpty(); }
    // Drops the records (the pool keeps them); the size stays.
    void clear() { layers.clearCount(); }

    int32_t width = 0;
    int32_t height = 0;
    CArray<TDrawLayer*> layers; // eight held inline; the records are the pool's
};

} // namespace qel
