#include "Audio/Filters/CAudioFilterCreators.h"

#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"

namespace qel {

// Every tag here uses the common class information (only "release-child-bridged"): the attributes are
// read in init.
const CCreatorEntry audioFilterCreatorTable[] = {
    {kTagFilterGenArray, CAudioFilterGenArray::create, CObject::initClassInfo},
    {kTagFilterGenArrayItem, CAudioFilterGenArrayItem::create, CObject::initClassInfo},
    {kTagFilterGenHBF, CAudioFilterHBFGen::create, CObject::initClassInfo},
    {kTagFilterGenFIRLP, CAudioFilterFIRLPGen::create, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
