// The X11 back end of plat::DrawSurface. The staging image covers the drawable from its origin and each
// copy goes to its own place in it, so the copies of one paint (different places) go out one after
// another without a round trip; the connection is flushed by the window system's loop. Only a copy
// onto a place whose last put the server may not have read yet waits for it (one XSync per paint).
#include "Platform/DrawSurface.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace plat {

namespace {

// The largest drawable side the staging image follows (X11 coordinates are 16-bit).
constexpr int64_t kMaxSide = 32767;

int32_t shiftOf(unsigned long mask) {
    int32_t shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Set by the error handler while an attach is tried; a failing attach must not end the process.
bool gAttachFailed = false;
int onAttachError(Display*, XErrorEvent*) {
    gAttachFailed = true;
    return 0;
}

class X11SurfaceImpl : public X11Surface {
public:
    X11SurfaceImpl(const X11SurfaceOptions& options, const PixelFormat& format)
        : display_(static_cast<Display*>(options.display)), drawable_(options.drawable),
          visual_(static_cast<Visual*>(options.visual)), depth_(options.depth),
          heightPoints_(options.heightPoints), scale_(options.scale), format_(format),
          wantShm_(options.useShm && XShmQueryExtension(display_)) {
        gc_ = XCreateGC(display_, drawable_, 0, nullptr);
    }
    ~X11SurfaceImpl() override {
        releaseStaging();
        XFreeGC(display_, gc_);
    }

    double viewHeight() const override { return heightPoints_; }
    double deviceScale() const override { return scale_; }
    void setViewHeight(double heightPoints) override { heightPoints_ = heightPoints; }
    bool usedShm() const override { return lastShm_; }

    void drawImage(const DrawImage& image, const DrawRect& source, const DrawRect& destination) override {
        const DeviceRect device = deviceRectOf(destination, heightPoints_, scale_);
        // The part on the drawable's side of its origin; the staging image holds it at its own place.
        const int32_t x0 = std::max(device.x, 0), y0 = std::max(device.y, 0);
        const int64_t x1 = int64_t(device.x) + device.w, y1 = int64_t(device.y) + device.h;
        if (x1 - x0 < 1 || y1 - y0 < 1 || x1 > kMaxSide || y1 > kMaxSide) return;
        const DeviceRect part{x0, y0, int32_t(x1 - x0), int32_t(y1 - y0)};
        if (!ensureStaging(int32_t(x1), int32_t(y1))) return;
        // The server reads a shared image when it runs the request: a part still on its way must have
        // been read before its pixels are written again.
        if (shmAttached_ && overlapsInFlight(part)) {
            XSync(display_, False);
            inFlight_.clear();
        }
        for (int32_t row = 0; row < part.h; ++row)
            std::memset(staging_->data + size_t(part.y + row) * size_t(staging_->bytes_per_line) +
                            size_t(part.x) * 4,
                        0, size_t(part.w) * 4);
        copyImageToDevice(image, source, device, reinterpret_cast<uint8_t*>(staging_->data),
                          staging_->bytes_per_line, stagingW_, stagingH_, 0, 0, format_);
        if (shmAttached_) {
            inFlight_.push_back({part, NextRequest(display_)});
            XShmPutImage(display_, drawable_, gc_, staging_, part.x, part.y, part.x, part.y, unsigned(part.w),
                         unsigned(part.h), False);
            lastShm_ = true;
        } else {
            // Xlib copies a plain image into its request buffer: the staging image is free at once.
            XPutImage(display_, drawable_, gc_, staging_, part.x, part.y, part.x, part.y, unsigned(part.w),
                      unsigned(part.h));
            lastShm_ = false;
        }
    }

private:
    // Whether the rectangle meets a put the server has not answered past yet (any round trip on the
    // connection, ours or another's, tells that it has read it).
    bool overlapsInFlight(const DeviceRect& r) {
        const unsigned long processed = LastKnownRequestProcessed(display_);
        std::erase_if(inFlight_, [processed](const TPut& put) { return put.serial <= processed; });
        for (const TPut& put : inFlight_) {
            const DeviceRect& f = put.rect;
            if (r.x < f.x + f.w && f.x < r.x + r.w && r.y < f.y + f.h && f.y < r.y + r.h) return true;
        }
        return false;
    }

    // A staging image of at least w x h pixels, shared with the server when possible. A larger one
    // takes the larger of each side, so a window that grows by steps does not make one per step.
    bool ensureStaging(int32_t w, int32_t h) {
        if (staging_ && w <= stagingW_ && h <= stagingH_) return true;
        w = std::max(w, stagingW_);
        h = std::max(h, stagingH_);
        releaseStaging();
        if (wantShm_) {
            staging_ = XShmCreateImage(display_, visual_, unsigned(depth_), ZPixmap, nullptr, &shm_,
                                       unsigned(w), unsigned(h));
            if (staging_) {
                shm_.shmid =
                    shmget(IPC_PRIVATE, size_t(staging_->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
                if (shm_.shmid >= 0) {
                    shm_.shmaddr = staging_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
                    shm_.readOnly = False;
                    XSync(display_, False);
                    gAttachFailed = false;
                    auto previous = XSetErrorHandler(&onAttachError);
                    const Bool attached = XShmAttach(display_, &shm_);
                    XSync(display_, False);
                    XSetErrorHandler(previous);
                    // Removed now: the segment goes away when both sides detach.
                    shmctl(shm_.shmid, IPC_RMID, nullptr);
                    if (attached && !gAttachFailed && shm_.shmaddr != reinterpret_cast<char*>(-1)) {
                        shmAttached_ = true;
                        stagingW_ = w;
                        stagingH_ = h;
                        return true;
                    }
                    if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
                }
                staging_->data = nullptr;
                XDestroyImage(staging_);
                staging_ = nullptr;
            }
            wantShm_ = false; // the server refused: plain images from now on
        }
        char* data = static_cast<char*>(std::malloc(size_t(w) * size_t(h) * 4));
        if (!data) return false;
        staging_ = XCreateImage(display_, visual_, unsigned(depth_), ZPixmap, 0, data, unsigned(w),
                                unsigned(h), 32, w * 4);
        if (!staging_) {
            std::free(data);
            return false;
        }
        stagingW_ = w;
        stagingH_ = h;
        return true;
    }

    void releaseStaging() {
        inFlight_.clear();
        if (!staging_) return;
        if (shmAttached_) {
            XShmDetach(display_, &shm_);
            XSync(display_, False);
            shmdt(shm_.shmaddr);
            staging_->data = nullptr;
            shmAttached_ = false;
        }
        XDestroyImage(staging_); // frees a malloc'ed data block with the image
        staging_ = nullptr;
        stagingW_ = stagingH_ = 0;
    }

    Display* display_;
    Drawable drawable_;
    Visual* visual_;
    int32_t depth_;
    double heightPoints_;
    double scale_;
    PixelFormat format_;
    bool wantShm_;
    GC gc_;
    XImage* staging_ = nullptr;
    int32_t stagingW_ = 0, stagingH_ = 0;
    XShmSegmentInfo shm_{};
    bool shmAttached_ = false;
    bool lastShm_ = false;
    // The parts of the shared staging image put, with their requests' serial numbers, that the server
    // may not have read yet.
    struct TPut {
        DeviceRect rect;
        unsigned long serial;
    };
    std::vector<TPut> inFlight_;
};

} // namespace

std::unique_ptr<X11Surface> makeX11Surface(const X11SurfaceOptions& options, std::string* error) {
    auto* visual = static_cast<Visual*>(options.visual);
    if (!options.display || !visual || visual->c_class != TrueColor ||
        (options.depth != 24 && options.depth != 32)) {
        if (error) *error = "The X11 visual is not 24- or 32-bit TrueColor.";
        return nullptr;
    }
    const PixelFormat format{shiftOf(visual->red_mask), shiftOf(visual->green_mask),
                             shiftOf(visual->blue_mask)};
    return std::make_unique<X11SurfaceImpl>(options, format);
}

} // namespace plat
