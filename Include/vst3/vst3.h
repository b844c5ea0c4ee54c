// All interfaces of the VST3 layer.
#pragma once

#include "funknown.h"
#include "ibstream.h"
#include "ipluginbase.h"
#include "iplugview.h"
#include "ivstaudioprocessor.h"
#include "ivstcomponent.h"
#include "ivsteditcontroller.h"
#include "vsttypes.h"
