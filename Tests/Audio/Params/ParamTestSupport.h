// Helpers of the parameter-system tests: the object-model fixture with the parameter tags registered.
#pragma once

#include "Audio/CAudioParamCreators.h"
#include "Core/ObjectTestSupport.h"

namespace qel::test {

class ParamTreeTest : public TreeTest {
protected:
    void SetUp() override {
        registerTestCreators();
        ASSERT_EQ(registerCreatorTablesOnce({audioLiveParamCreatorTable}), "");
        TreeTest::SetUp();
    }
};

} // namespace qel::test
