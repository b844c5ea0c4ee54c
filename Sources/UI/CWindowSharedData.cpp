#include "UI/CWindowSharedData.h"

namespace qel {

void CWindowSharedData::releaseLinks() {
    for (auto& [ms, group] : timerGroups) group->keeper = nullptr;
    timerGroups.clear();
    CObject::releaseLinks();
}

CUpdateTimerGroup* CWindowSharedData::findUpdateTimerGroup(int32_t intervalMs) const {
    auto it = timerGroups.find(intervalMs);
    return it == timerGroups.end() ? nullptr : it->second;
}

CError* CWindowSharedData::getUpdateTimerGroup(CUpdateTimer* timer) {
    const int32_t ms = timer->getIntervalMs();
    CUpdateTimerGroup* group = findUpdateTimerGroup(ms);
    if (!group) {
        CAttrMap initial;
        initial.findOrInsert(CString(kAttrUpdateInterval))->value.setInt(ms);
        const CString& tagText = getAttrString(kAttrUpdateTimerGroupTag);
        const CString tag = tagText.isEmpty() ? CString(kTagUpdateTimerGroup) : tagText;
        const CString name = CString(kUpdateTimerGroupPrefix) + CString::fromInt(ms);
        CUpdateTimerGroup* made = nullptr;
        if (CError* error = createChild(made, tag, name, false, &initial)) {
            if (made) made->destroy();
            return QEL_WRAP_IN(error, getFullName());
        }
        group = made;
        group->keeper = this;
        timerGroups[ms] = group;
    }
    group->addTimer(timer);
    return nullptr;
}

void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer) {
    CUpdateTimerGroup* group = timer->getGroup();
    if (!group) return;
    group->removeTimer(timer);
    if (group->timerCount() > 0) return;
    for (auto it = timerGroups.begin(); it != timerGroups.end(); ++it)
        if (it->second == group) {
            timerGroups.erase(it);
            break;
        }
    group->keeper = nullptr;
    if (group->isFiring())
        group->releaseChildBridged(); // its tick is still running: destroyed on a later pass
    else
        group->destroy();
}

const CCreatorEntry windowSharedDataCreatorTable[] = {
    {kTagWindowSharedData, CWindowSharedData::create, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
