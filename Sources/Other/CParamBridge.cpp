#include "Other/CParamBridge.h"

#include "Core/CStartup.h"

namespace qel {

namespace {

const CArray<u8>* gEmptyBytes = nullptr;

} // namespace

QEL_LOAD_OBJECT(emptyByteArrayAction, kStepEmptyByteArray, gEmptyBytes);

const CArray<u8>& paramBridgeEmptyBytes() {
    return *gEmptyBytes;
}

} // namespace qel
