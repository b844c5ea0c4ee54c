// The X11 back end of plat::DrawSurface.
#include "Platform/DrawSurface.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace plat {

namespace {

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
        if (device.w < 1 || device.h < 1) return;
        if (!ensureStaging(device.w, device.h)) return;
        std::memset(staging_->data, 0, size_t(staging_->bytes_per_line) * size_t(device.h));
        copyImageToDevice(image, source, device, reinterpret_cast<uint8_t*>(staging_->data),
                          staging_->bytes_per_line, device.w, device.h, device.x, device.y, format_);
        if (shmAttached_) {
            XShmPutImage(display_, drawable_, gc_, staging_, 0, 0, device.x, device.y, unsigned(device.w),
                         unsigned(device.h), False);
            lastShm_ = true;
        } else {
            XPutImage(display_, drawable_, gc_, staging_, 0, 0, device.x, device.y, unsigned(device.w),
                      unsigned(device.h));
            lastShm_ = false;
        }
        // The staging image is reused by the next call: it must have reached the server.
        XSync(display_, False);
    }

private:
    // A staging image of at least w x h pixels, shared with the server when possible.
    bool ensureStaging(int32_t w, int32_t h) {
        if (staging_ && w <= stagingW_ && h <= stagingH_) return true;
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
