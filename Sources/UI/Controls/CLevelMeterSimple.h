// qel::CLevelMeterSimple ("ui:level-meter-simple"): two columns of lamps (channels 0 and 1) with a
// column of threshold labels between them. Lamp j stands for the levels between thresholds j and j - 1
// ("thresholds", dB, ";"-separated): its lamp picture fades in over the first half of that range and
// its halo over the second. Lamp 0 of a normal meter lights when the peak passes the first threshold
// (label "OL"); a gain-reduction meter ("is-gain-reduction") lights from the other end.
//
// Art (ranges of the image set): "Back" (the unlit lamp, slot 0), "Lamp" and "Halo", all sharing one
// top-left per lamp; rows are "lamp-distance-y" x Back's height apart. Halo colours are ramps of our own,
// halfway between the lamp colour and amber, rebuilt in prepareDraw only when the lamp colour changed.
//
// New levels repaint only the cells of the lamps whose intensity moved by a visible step from what the
// meter last asked to show; a level that leaves every lamp as it is paints nothing.
//
// Threads: the user-interface thread; draw (tile workers) only blits the prepared layer records.
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "Other/CColor.h"
#include "UI/CLevelMeterBase.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagLevelMeterSimple = "ui:level-meter-simple";

// One blit of the meter: where (window pixels) and the prepared layer (the window's pool record).
struct TMeterLayerRecord {
    int32_t x = 0;
    int32_t y = 0;
    TDrawLayer* layer = nullptr;
};

class CLevelMeterSimple : public CLevelMeterBase {
public:
    static constexpr const char* kAttrThresholds = "thresholds";
    static constexpr const char* kAttrIsGainReduction = "is-gain-reduction";
    static constexpr const char* kAttrLabelWidth = "label-width";
    static constexpr const char* kAttrLampDistanceY = "lamp-distance-y";
    static constexpr const char* kTextOverLevel = "OL";
    static constexpr const char* kBorderTop = "T";
    static constexpr const char* kRangeBack = "Back";
    static constexpr const char* kRangeHalo = "Halo";
    static constexpr const char* kRangeLamp = "Lamp";
    static constexpr char kThresholdSeparator = ';';
    // Colour slot names, slots 0 to 6 (2 has none: its halo is computed).
    static constexpr const char* kSlotNames[7] = {"/Action", "PeakRed", "",     "Zone1",
                                                  "Zone2",   "Zone2",   "Zone3"};
    // No level, dB.
    static constexpr double kSilentDb = -300.0;
    // The smallest change of a lamp's intensity that repaints it: half of one 8-bit opacity step (the
    // lamp's opacity is twice its intensity), so that a level creeping by tiny amounts (a meter of
    // differences over silence) paints nothing until the change can be seen.
    static constexpr double kIntensityStep = 1.0 / 1024.0;
    // Window pixels added around a lamp's cell when it is marked dirty: its pictures' scaled copies may
    // round up to the next pixel.
    static constexpr double kLampCellMargin = 1.0;
    // The halo tends to this amber (red and green bytes; blue 0).
    static constexpr double kAmberRed = 255.0, kAmberGreen = 240.0;

    CLevelMeterSimple() = default;
    ~CLevelMeterSimple() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;
    void onChannelValuesChanged(int32_t listenerIndex, int32_t channel, double time) override;
    [[nodiscard]] CError* onViewAreaAttach() override;

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CLevelMeterSimple(); }

    // The intensity (0..1) of lamp j in column c.
    double lampIntensity(int32_t j, int32_t c);
    // Marks dirty the cell of every lamp whose intensity moved by kIntensityStep or more from its shown
    // intensity (which it then takes); the whole meter before its first drawing.
    void invalidateChangedLamps();
    // The colour of a slot: the halo ramps for 2, 4 and 6, else the view's.
    const CColor* slotColor(int32_t slot);
    // Rebuilds the halo ramp of source slot k (1, 3 or 5) when the slot's colour (source) changed.
    void refreshHalo(int32_t k, const CColor* source);

    double originX = 0.0;
    double originY = 0.0;
    CArray<TMeterLayerRecord> layerRecords;
    CColor haloRamps[3];
    CArray<CView*> labels;
    double columnStep = 0.0;
    double lampStep = 0.0;
    double haloSources[7][3] = {};
    bool isGainReduction = false;
    double level[2] = {kSilentDb, kSilentDb};
    double peak[2] = {kSilentDb, kSilentDb};
    CArray<double> lampThresholds;
    CArray<int32_t> lampSlots;
    CArray<int32_t> haloSlots;
    // Per lamp, column by column, the intensity it was last marked dirty with (all of them set by the
    // first drawing; empty before it). The screen stays within two steps of the level: whatever a paint
    // shows lies within one step of these.
    CArray<double> shownIntensities;
    // The window pixels one lamp's pictures cover from its top-left (the largest of Back, Halo and Lamp).
    double lampWidth = 0.0;
    double lampHeight = 0.0;
};

} // namespace qel
