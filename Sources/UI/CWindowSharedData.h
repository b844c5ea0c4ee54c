// qel::CWindowSharedData ("ui:window-shared-data"): the record that every window and view of one user
// interface shares, the object "ui.window-shared-data".
//
// Every view requires it at init (the view base finds it by that path), so the editor's document places
// one under its "ui" root before any view. It keeps:
// - the frame time: seconds since the process started, written once per rendered frame by the window
//   renderer and read by the views' state morphs and animations (CView::getCurrentTime); 0.0 until the
//   first frame writes it;
// - the HID state (qel::CHIDInfo): the last known mouse position, buttons and modifiers, with the
//   listeners of running drags;
// - the update-timer groups of the user interface (as qel::CUpdateTimerGroupKeeper): one group per
//   interval in milliseconds, made on first use as a child named "update-timer-group-<ms>" from the tag
//   in "update-timer-group-tag" (default "ui:update-timer-group") with "interval" = the milliseconds,
//   and destroyed when its last timer leaves (later, on the bridge's thread, when that happens during
//   the group's own tick).
//
// It also keeps the per-scale caches of resampled image layers and the pool of draw-layer records that
// views fill in a paint pass (CDrawLayerPool.h; CWindowSharedDataImages.cpp).
//
// Threads: main thread only, like the views; the scaled-image preparation's jobs reach the scale caches
// under the scale cache lock and fill the records of the layers they took.
#pragma once

#include "Core/CObject.h"
#include "Core/CThread.h"
#include "Platform/Atomics.h"
#include "UI/CDrawLayerPool.h"
#include "UI/CHIDInfo.h"
#include "UI/CUpdateTimer.h"

#include <map>

namespace qel {

inline constexpr const char* kTagWindowSharedData = "ui:window-shared-data";
// The path views resolve it by.
inline constexpr const char* kWindowSharedDataPath = "ui.window-shared-data";
inline constexpr const char* kAttrUpdateTimerGroupTag = "update-timer-group-tag";

class CWindowSharedData : public CObject, public CUpdateTimerGroupKeeper {
public:
    CWindowSharedData() = default;

    // Forgets the groups (they are children, destroyed with the object).
    void releaseLinks() override;

    // Seconds since the process started at the current frame (0.0 before the first frame).
    double getFrameTime() const { return frameTime; }
    void setFrameTime(double seconds) { frameTime = seconds; }

    CHIDInfo* getHIDInfo() { return &hidInfo; }

    // --- Popups and closing (CWindowSharedDataPopups.cpp) -----------------------------------------
    // Hands a window request to the opener ".window-opener" (CWindowOpener::addRequest); its error
    // wrapped.
    [[nodiscard]] CError* openPopup(const CString& openerPath, const CString& windowTag,
                                    const CString& windowName, const CEventParams* params,
                                    const CString& waitPath, bool showError);
    // Starts the close handshake of a window on the closer ".window-closer": the root views of every
    // registered window at or below the renderer's root view are asked, the modal ones first, then the
    // others, each newest first; the renderer performs the close. A registered name that no longer
    // resolves is left out with a console line.
    [[nodiscard]] CError* queueCloseWindow(CWindowRenderer* renderer);

    // --- CUpdateTimerGroupKeeper ------------------------------------------------------------------
    [[nodiscard]] CError* getUpdateTimerGroup(CUpdateTimer* timer) override;
    void removeUpdateTimer(CUpdateTimer* timer) override;
    // The group of an interval, or null.
    CUpdateTimerGroup* findUpdateTimerGroup(int32_t intervalMs) const;
    int32_t updateTimerGroupCount() const { return int32_t(timerGroups.size()); }

    static CObject* create() { return new CWindowSharedData(); }

    double frameTime = 0.0;
    CHIDInfo hidInfo;

    // --- Scaled images and the draw-layer pool (CWindowSharedDataImages.cpp) -----------------------
    // A paint pass: views take records (takeLayerRecord) and ask for their layers at the window's total
    // scale (prepareScaledImage); the renderer then calls prepareScaledImages before any tile is drawn.
    // Requests run on the main thread while no preparation job runs; the jobs reach the scale caches
    // under scaleCacheLock and fill only the records of the layers they took.

    // A preparation job of the process-wide worker pool: prepares layers of one scale cache until none
    // is left. Freed by the batch.
    class CPrepareThread : public CWorkerThread {
    public:
        CPrepareThread(CWindowSharedData* owner, TScaleCache* scaleCache) : data(owner), cache(scaleCache) {}
        // Calls prepareNextScaledImage until it answers false; never fails.
        [[nodiscard]] CError* run() override;

        CWindowSharedData* data; // not owned
        TScaleCache* cache;      // not owned
    };

    // A record of the draw-layer pool, empty, on the pool's used list until the next prepareScaledImages.
    TDrawLayer* takeLayerRecord() { return layerPool.take(); }
    // Prepares the record for the layer at the total scale: at once from a run-length layer or from a
    // copy made for that scale earlier; otherwise the record keeps colour, as-given flag and opacity
    // and waits for the copy, whose cost is added to the scale's estimate.
    void prepareScaledImage(TDrawLayer* record, CImageLayer* layer, const CColor* colour, bool asGiven,
                            double opacity, double scale);
    // Makes every pending copy, scale by scale in creation order, with up to threadLimit pool threads
    // beside the calling one as the estimate justifies, fills the waiting records, resets the estimates
    // and recycles the pass's records. Errors of the worker pool go to the console log; the calling
    // thread then does the work that no job took.
    void prepareScaledImages(int32_t threadLimit);
    // Takes the first pending layer of the cache, makes its copy and fills its waiting records; false
    // when nothing was pending, else whether another layer was pending when this one was taken. A copy
    // that cannot be made (out of memory) leaves the records empty and is asked for again next pass.
    // Any thread.
    bool prepareNextScaledImage(TScaleCache* cache);

    // Makes a layer's copy for a scale; null when it cannot. Tests replace it to count or fail copies.
    using TScaledCopyMaker = CImageLayer* (*)(CImageLayer* layer, double scale, void* context);
    CImageLayer* makeScaledCopy(CImageLayer* layer, double scale);

    plat::SpinLock scaleCacheLock;        // guards the scale caches' maps while jobs run
    COwnedArray<TScaleCache> scaleCaches; // one per total scale met, in creation order
    CDrawLayerPool layerPool;
    TScaledCopyMaker scaledCopyMaker = nullptr; // null: CImageLayer::getScaledCopy
    void* scaledCopyContext = nullptr;

private:
    std::map<int32_t, CUpdateTimerGroup*> timerGroups; // interval in milliseconds -> group (a child)
};

// Creator table: "ui:window-shared-data" (the plain object's class info: "release-child-bridged").
extern const CCreatorEntry windowSharedDataCreatorTable[];

} // namespace qel
