// The parameter bridge of the audio-UI parameter channel: process-wide values.
//
// Threads: the shared empty byte array is made at load and freed at unload; between the two it is
// read-only and may be read from any thread.
#pragma once

#include "Core/CArray.h"

namespace qel {

// The shared empty byte array: the data item the bridge returns for an element out of range.
const CArray<uint8_t>& paramBridgeEmptyBytes();

} // namespace qel
