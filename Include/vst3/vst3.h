// All interfaces of the VST3 layer.
#pragma once

#include "funknown.h"
#include "ibstream.h"
#include "iplugview.h"
#include "ipluginbase.h"
#include "ivstaudioprocessor.h"
#include "ivstcomponent.h"
#include "ivsteditcontroller.h"
#include "vsttypes.h"
