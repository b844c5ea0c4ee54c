/*
 * Lends out one process-wide byte array by reference; a call before its load step would
 * dereference null.
 */
#include "Other/CParamBridge.h"

#include "Core/CStartup.h"

namespace qel {

namespace {

const CArray<uint8_t>* gEmptyBytes = nullptr;

} // namespace

QEL_LOAD_OBJECT(emptyByteArrayAction, kStepEmptyByteArray, gEmptyBytes);

const CArray<uint8_t>& paramBridgeEmptyBytes() {
    return *gEmptyBytes;
}

} // namespace qel
