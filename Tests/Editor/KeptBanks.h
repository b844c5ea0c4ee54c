// The user banks stored in the test's application data, kept for the scope's length: a test that adds
// banks leaves them as it found them for the tests after it in the same program (sharded runs).
#pragma once

#include "Core/CAppData.h"

namespace qel::test {

struct TKeptBanks {
    const CString name{"shared-banks"};
    CArray<uint8_t> bytes;
    TKeptBanks() { appDataLocal()->readData(name, bytes, kAppDataTypeList, false); }
    ~TKeptBanks() { appDataLocal()->writeData(name, bytes, nullptr, kAppDataTypeList); }
};

} // namespace qel::test
