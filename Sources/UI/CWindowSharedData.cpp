#include "UI/CWindowSharedData.h"

namespace qel {

const CCreatorEntry windowSharedDataCreatorTable[] = {
    {kTagWindowSharedData, CWindowSharedData::create, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
