// Helpers of the view tests: trees loaded from inline documents (compiled with the document compiler and
// loaded from a copy) under an instance root with its own notify server, beside a published shared root.
//
// Usage:
//     class MyTest : public ViewTreeTest {};
//     ASSERT_EQ(load("<doc><core:object name=\"ui\">...</core:object></doc>"), "");
//
// Threads: the test's main thread.
#pragma once

#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "DocCompiler.h"
#include "Support/ErrorText.h"
#include "Support/Registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {

inline CString S(const char* text) {
    return CString(text);
}

// Compiles an inline document; a compiler message fails the test and gives no bytes.
inline std::vector<uint8_t> compileInline(const std::string& xml) {
    std::vector<uint8_t> out;
    const auto result = qeldoc::compileDocument(xml, "inline.xml", out);
    EXPECT_TRUE(result.ok) << result.message;
    if (!result.ok) out.clear();
    return out;
}

// A published shared root and an instance root with its own notify server, destroyed after each test.
class ViewTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        runPhasesOf(shared);
        root = new CObject();
        root->initRoot(new CNotifyServer());
        runPhasesOf(root);
    }
    void TearDown() override {
        if (root) root->destroy();
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }

    static void runPhasesOf(CObject* object) {
        EXPECT_EQ(errorText(object->init()), "");
        EXPECT_EQ(errorText(object->postInit()), "");
        EXPECT_EQ(errorText(object->initChilds()), "");
    }

    // Loads an inline document into the instance root; the error text, "" on success.
    std::string load(const std::string& xml) {
        const std::vector<uint8_t> bytes = compileInline(xml);
        if (bytes.empty()) return "document does not compile";
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        return errorText(root->loadXMLStream(&in, S("inline"), false));
    }

    // The object at a path from the instance root, as a T (null when absent or of another class).
    template <class T> T* at(const char* path) { return dynamic_cast<T*>(root->findObject(S(path))); }

    CObject* shared = nullptr;
    CObject* root = nullptr;
};

} // namespace qel::test
