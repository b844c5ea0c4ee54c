// Scaled copies of image layers: run-length copies at the window's scale, resampled once per scale
// and kept in the layer.
#include "Other/CImageLayer.h"
#include "Other/CImageResampler.h"

#include <cmath>
#include <cstdlib>

namespace qel {

namespace {

// Lanczos lobes of the copies.
constexpr double kCopyLobes = 3.0;
// Scaled extents are cut to a multiple of 1/128 pixel before they are rounded up.
constexpr double kExtentGrid = 128.0;
// Destinations up to this size are resampled into a local buffer.
constexpr int64_t kLocalPixelBytes = 64;

// The copy lock is taken with a busy loop of try-locks: its sections are a few list steps long.
class CCopyLockHold {
public:
    CCopyLockHold() : lock(CImageResampler::copyLock()) {
        while (!lock.tryLock()) {
        }
    }
    ~CCopyLockHold() { lock.unlock(); }
    CCopyLockHold(const CCopyLockHold&) = delete;
    CCopyLockHold& operator=(const CCopyLockHold&) = delete;

private:
    plat::SpinLock& lock;
};

CImageLayer* findCopy(const CImageLayer& layer, double scale) {
    for (CImageLayer* copy : layer.scaledCopies)
        if (copy->scale == scale) return copy;
    return nullptr;
}

// Phase added by the alignment code (0 none, 1 half, 2 whole): the part of the scaled extent beyond
// its whole pixels, in source pixels. Views place an aligned copy by the whole pixels of its scaled
// extent (a piece drawn against a frame's right side starts that many pixels left of it), so the
// content moves by the fraction toward the copy's left edge and ends on that side exactly; the extra
// column of the rounded-up copy lies beyond it. (The copy's own rounding excess would equal the
// fraction only for extents ending on a half pixel.)
double alignmentPhase(int32_t code, double extent, double r, double step) {
    const double scaled = std::trunc(extent * kExtentGrid * r) / kExtentGrid;
    const double excess = (scaled - std::floor(scaled)) * step;
    return code == 2 ? excess : (code == 1 ? excess * 0.5 : 0.0);
}

} // namespace

void CImageLayer::getScaledGeometry(double s, int32_t* outWidth, int32_t* outHeight, int32_t* outOffsetX,
                                    int32_t* outOffsetY, double* phaseX, double* phaseY, double* step) const {
    if (s == scale) {
        *outWidth = width;
        *outHeight = height;
        *outOffsetX = offsetX;
        *outOffsetY = offsetY;
        *phaseX = *phaseY = 0.0;
        *step = 1.0;
        return;
    }
    const double r = s * inverseScale;
    const double k = 1.0 / r;
    const double x2 = std::floor(offsetX * r), y2 = std::floor(offsetY * r);
    double px = x2 * k - offsetX, py = y2 * k - offsetY;
    const double ex = width - px, ey = height - py;
    const int32_t w2 = int32_t(std::ceil(std::trunc(ex * kExtentGrid * r) / kExtentGrid));
    const int32_t h2 = int32_t(std::ceil(std::trunc(ey * kExtentGrid * r) / kExtentGrid));
    px += k * 0.5 - 0.5;
    py += k * 0.5 - 0.5;
    px += alignmentPhase(alignment & 3, ex, r, k);
    py += alignmentPhase((alignment >> 2) & 3, ey, r, k);
    *outWidth = w2 < 0 ? 0 : w2;
    *outHeight = h2 < 0 ? 0 : h2;
    *outOffsetX = int32_t(x2);
    *outOffsetY = int32_t(y2);
    *phaseX = px;
    *phaseY = py;
    *step = k;
}

CImageLayer* CImageLayer::getScaledCopy(double s) {
    if (isRunLength) return this;
    CImageResampler* workspace = nullptr;
    {
        CCopyLockHold hold;
        if (CImageLayer* found = findCopy(*this, s)) return found;
        workspace = CImageResampler::popLocked();
    }
    if (!workspace) workspace = new (std::nothrow) CImageResampler();
    if (!workspace) return nullptr;

    CImageLayer* copy = makeScaledCopy(s, *workspace);
    {
        CCopyLockHold hold;
        CImageResampler::pushLocked(workspace);
        if (!copy) return nullptr;
        if (CImageLayer* found = findCopy(*this, s)) {
            // Another thread stored this scale meanwhile: the first one stored wins.
            delete copy;
            return found;
        }
        scaledCopies.add(copy);
    }
    return copy;
}

CImageLayer* CImageLayer::makeScaledCopy(double s, CImageResampler& workspace) const {
    const uint8_t* source = getPixels();
    const int32_t bits = bytesPerPixel * 8;
    auto* copy = new CImageLayer();
    if (s == scale) {
        // A layer without pixel bytes gives a transparent copy.
        const int64_t rawBytes = int64_t(width) * height * bytesPerPixel;
        uint8_t* zeros = nullptr;
        if (!source && rawBytes > 0) {
            zeros = static_cast<uint8_t*>(std::calloc(size_t(rawBytes), 1));
            if (!zeros) {
                delete copy;
                return nullptr;
            }
        }
        const uint8_t* raw = source ? source : zeros;
        copy->setInfo(colorSlot, width, height, offsetX, offsetY, 0, 0, alignment, bytesPerPixel, baseValue,
                      raw, bits, s, 0.0);
        copy->encodeRuns(raw, bits);
        copy->buildSpans();
        std::free(zeros);
        return copy;
    }
    int32_t w2 = 0, h2 = 0, x2 = 0, y2 = 0;
    double px = 0.0, py = 0.0, k = 1.0;
    getScaledGeometry(s, &w2, &h2, &x2, &y2, &px, &py, &k);
    const int64_t bytes = int64_t(w2) * h2 * bytesPerPixel;
    uint8_t local[kLocalPixelBytes];
    uint8_t* destination =
        bytes <= kLocalPixelBytes ? local : static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
    if (!destination) {
        delete copy;
        return nullptr;
    }
    if (bytes > 0 && bytes <= kLocalPixelBytes) std::fill(local, local + bytes, uint8_t(0));
    if (bytes > 0 && source) {
        CImageResamplerParams params;
        params.kx = params.ky = -k;
        params.ox = px;
        params.oy = py;
        params.lobes = kCopyLobes;
        if (workspace.resize(source, width, height, destination, w2, h2, bytesPerPixel, &params) == 0) {
            if (destination != local) std::free(destination);
            delete copy;
            return nullptr;
        }
    }
    copy->setInfo(colorSlot, w2, h2, x2, y2, 0, 0, alignment, bytesPerPixel, baseValue, destination, bits, s,
                  0.0);
    copy->encodeRuns(destination, bits);
    copy->buildSpans();
    if (destination != local) std::free(destination);
    return copy;
}

} // namespace qel
