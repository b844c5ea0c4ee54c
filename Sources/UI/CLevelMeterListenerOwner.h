// qel::CLevelMeterListenerOwner: the side of a meter view that its level meter listeners report to.
//
// It holds the listener children (in child order; a listener's position is its index), the level and
// peak combination modes ("combo-mode", "combo-mode-peak": "sum", "max", "min", "avg", "rms"), the
// single-band filter and the show-all-channels switch. initOwner, run by the meter view while its
// children are initialised, reads the modes, finds the routing lists when "use-channel-routing" is set
// and attaches every listener child. The report operations default to doing nothing.
//
// Threads: the user-interface thread only.
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CObject.h"

#include <cstdint>

namespace qel {

class CLevelMeterListener;
class CValueList;

inline constexpr const char* kAttrComboMode = "combo-mode";
inline constexpr const char* kAttrComboModePeak = "combo-mode-peak";
inline constexpr const char* kAttrUseChannelRouting = "use-channel-routing";
inline constexpr const char* kAttrAudioChannelsList = "audio-channels-list";
inline constexpr const char* kAttrAudioInChannelLabels = "audio-in-channel-labels";
inline constexpr char kErrInvalidComboMode[] =
    "@qelstr_CLevelMeterBase_init_InvalidComboMode Invalid combo mode.";
inline constexpr char kErrInvalidComboModePeak[] =
    "@qelstr_CLevelMeterBase_init_InvalidComboModePeak Invalid peak combo mode.";

// Combination codes of channel and band values.
enum : int32_t { kComboSum = 0, kComboMax = 1, kComboMin = 2, kComboAvg = 3, kComboRms = 4 };

class CLevelMeterListenerOwner : public CCheckedObject {
public:
    ~CLevelMeterListenerOwner() override = default;

    // A listener's values changed.
    [[nodiscard]] virtual CError* onMeterDataUpdated() { return nullptr; }
    // Band values changed; band -1: all bands.
    virtual void onBandValuesChanged(int32_t listenerIndex, int32_t band, double time);
    // Channel values changed; channel -1: all channels.
    virtual void onChannelValuesChanged(int32_t listenerIndex, int32_t channel, double time);
    // An item in raw mode; channel -1 with zeros after a reset.
    virtual void onRawValues(int32_t listenerIndex, int32_t channel, double time, double level, double peak);
    virtual bool isInverted() { return false; }
    virtual bool isMultibandDisplay() { return false; }
    // Channel values stay linear instead of decibels.
    virtual bool isRawData() { return false; }
    virtual bool isShowAllChannels() { return showAllChannels; }
    virtual bool isZeroBase() { return false; }
    virtual void onChannelCountChanged(int32_t listenerIndex);
    // The channel-to-group assignment changed.
    virtual void onGroupLayoutChanged() {}

    // Reads the modes and routing lists from view's attributes and attaches view's listener children.
    [[nodiscard]] CError* initOwner(CObject* view);

    // The code of a combination name, or -1 for any other text.
    static int32_t comboCode(const CString& name);

    int32_t singleBand = -1;
    bool showAllChannels = false;
    CArray<CLevelMeterListener*> listeners; // not owned: children of the view
    int32_t comboMode = kComboSum;
    int32_t comboModePeak = kComboSum;
};

} // namespace qel
