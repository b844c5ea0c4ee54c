/*
 * Turns a meter view's attributes into working state: combination names become codes, and the
 * view's listener children are gathered and attached. The report operations are empty here, so a
 * derived view overrides just those it needs. initOwner returns an error before any listener is
 * attached if a mode name is unknown or a routing list lookup fails.
 */
#include "UI/CLevelMeterListenerOwner.h"

#include "UI/CLevelMeterListener.h"
#include "UI/CValueList.h"

namespace qel {

namespace {
// The position of a name is its code, so the order must match kComboSum to kComboRms: "avg" gives
// 3.
constexpr const char* kComboNames[] = {"sum", "max", "min", "avg", "rms"};
} // namespace

void CLevelMeterListenerOwner::onBandValuesChanged(int32_t, int32_t, double) {}
void CLevelMeterListenerOwner::onChannelValuesChanged(int32_t, int32_t, double) {}
void CLevelMeterListenerOwner::onRawValues(int32_t, int32_t, double, double, double) {}
void CLevelMeterListenerOwner::onChannelCountChanged(int32_t) {}

int32_t CLevelMeterListenerOwner::comboCode(const CString& name) {
    for (int32_t i = 0; i < int32_t(std::size(kComboNames)); ++i)
        if (name == CString(kComboNames[i])) return i;
    return -1;
}

CError* CLevelMeterListenerOwner::initOwner(CObject* view) {
    const int32_t mode = comboCode(view->getAttrString(kAttrComboMode));
    if (mode < 0) return QEL_RAISE_IN(view->getFullName(), kErrInvalidComboMode);
    const int32_t peakMode = comboCode(view->getAttrString(kAttrComboModePeak));
    if (peakMode < 0) return QEL_RAISE_IN(view->getFullName(), kErrInvalidComboModePeak);
    // Stored only once both names are valid; a bad peak mode leaves the previous pair in place.
    comboMode = mode;
    comboModePeak = peakMode;
    CValueList* routing = nullptr;
    CValueList* labels = nullptr;
    if (view->getAttrBool(kAttrUseChannelRouting)) {
        QEL_TRY_IN(view->getFullName(),
                   view->findObjectByAttr(routing, CString(kAttrAudioChannelsList), true));
        QEL_TRY_IN(view->getFullName(),
                   view->findObjectByAttr(labels, CString(kAttrAudioInChannelLabels), true));
    }
    // Emptied first, so a repeated call does not list a child twice.
    listeners.clearCount();
    for (CObject* child : view->children)
        if (auto* listener = dynamic_cast<CLevelMeterListener*>(child)) {
            const int32_t index = listeners.size();
            listeners.add(listener);
            listener->attachToOwner(index, routing, labels);
        }
    return nullptr;
}

} // namespace qel
