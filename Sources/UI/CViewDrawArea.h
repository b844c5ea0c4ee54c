// qel::CViewDrawArea: one pixel rectangle of a view that drawing clips to and fills.
//
// A view keeps its draw areas in CView::drawAreas. Area 0 is the view's clip box and area 1 its total
// box clipped by area 0 (both set at every layout update); a control adds further areas
// (CView::addDrawArea), which are clipped by area 0 and which it sets itself (CView::setDrawArea).
//
// Pixel rule (rectToPixels): each edge e (left, top, right, bottom) becomes R(R(e x 128) / 128), R
// rounding half away from zero: the edge is taken to 1/128 of a pixel and then to a whole pixel, so
// x 10.49 with width 5.02 gives x 10, width 6, and a left edge of 10.498 becomes 11 (by way of 10.5).
//
// Clipping: clippedRect is pixelRect intersected with clipBy's clippedRect; when they do not meet, x
// and y keep the unclipped values and width and height are 0.
//
// Threads: set on the user-interface thread (layout and frame preparation); tile workers only read.
// Library: qel_ui.
#pragma once

#include "Core/CPool.h"
#include "UI/CLinearBitmap.h"

#include <cstdint>

namespace qel {

struct TRectD;

// The pixel rule for one edge.
int32_t edgeToPixel(double edge);
// The pixel rule for a rectangle {x, y, width, height}.
TRectI rectToPixels(double x, double y, double width, double height);

class CViewDrawArea : public CPoolAllocated {
public:
    CViewDrawArea() = default;
    CViewDrawArea(const CViewDrawArea&) = delete;
    CViewDrawArea& operator=(const CViewDrawArea&) = delete;

    // clippedRect := pixelRect, clipped by clipBy when there is one.
    void clip();
    // pixelRect := rect, then clipped.
    void setPixelRect(const TRectI& rect);

    bool hasOpaqueRect = false;      // area 1 only: opaqueRect is valid
    CViewDrawArea* clipBy = nullptr; // none for area 0, area 0 for every later area
    TRectI opaqueRect;               // area 1 only: the part the view paints opaquely, window pixels
    TRectI clippedRect;              // what drawing uses
    TRectI pixelRect;                // the rectangle as set, window pixels
};

} // namespace qel
