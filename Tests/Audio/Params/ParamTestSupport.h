// Helpers of the parameter-system tests: the object-model fixture with the parameter tags registered.
#pragma once

#include "Audio/CAudioParamCreators.h"
#include "Core/ObjectTestSupport.h"

namespace qel::test {

class ParamTreeTest : public TreeTest {
protected:
    void SetUp() override {
        static bool registered = false;
        if (!registered) {
            registered = true;
            registerTestCreators();
            ASSERT_EQ(errorText(registerCreatorTable(audioLiveParamCreatorTable)), "");
        }
        TreeTest::SetUp();
    }
};

} // namespace qel::test
