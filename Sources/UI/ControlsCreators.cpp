#include "UI/ControlsCreators.h"

namespace qel {

const CCreatorEntry controlsCreatorTable[] = {
    {"", nullptr, nullptr},
};

} // namespace qel
