// A test suite base for the product's bundle driven through vst3host: the bundle loads once per suite
// (ZORVA_BUNDLE names it), and a test finds the class id of its first audio class.
#pragma once

#include "plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace vst3test {

class BundleSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        module = vst3host::Module::load(ZORVA_BUNDLE, error).release();
        ASSERT_NE(module, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete module;
        module = nullptr;
    }
    // Copies the class id of the bundle's first audio class into cid; fails the test without one.
    static void findAudioClass(Steinberg::TUID cid) {
        ASSERT_NE(module, nullptr);
        const auto classes = vst3host::listClasses(module->factory());
        const vst3host::ClassDescription* cls = vst3host::firstAudioClass(classes);
        ASSERT_NE(cls, nullptr);
        std::copy(std::begin(cls->cid), std::end(cls->cid), cid);
    }

    static inline vst3host::Module* module = nullptr;
};

} // namespace vst3test
