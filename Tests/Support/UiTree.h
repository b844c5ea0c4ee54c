// A user-interface tree loaded headless: a scripted headless window system (fake clock, its loop bound
// to the test's thread and installed as the user interface's loop, clock and window system), a
// published shared root and an instance root with its own notify server, into which a document loads:
// an inline one (compiled with the document compiler) or an embedded resource such as
// "UserInterface.xml". Objects made while loading (event bridges, timers) belong to the headless loop,
// so `system.advance(seconds)` runs their timers and bridged events in fake time.
//
// Usage (the test registers the creator tables it needs and links qeldoc_lib):
//     UiTree tree;
//     ASSERT_EQ(tree.load("<doc><ui:ui-event-bridge name=\"ui\">...</ui:ui-event-bridge></doc>"), "");
//     tree.system.advance(1.0);
//     auto* data = tree.at<CWindowSharedData>("ui.window-shared-data");
//
// Threads: the test's main thread.
#pragma once

#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "DocCompiler.h"
#include "Platform/Window.h"
#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {

class UiTree {
public:
    UiTree() {
        shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        runPhases(shared);
        root = new CObject();
        root->initRoot(new CNotifyServer());
        runPhases(root);
    }
    ~UiTree() {
        if (root) root->destroy();
        root = nullptr;
        system.runPending(); // late deliveries of destroyed bridges find nothing
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }
    UiTree(const UiTree&) = delete;
    UiTree& operator=(const UiTree&) = delete;

    // Loads an inline document into the instance root; the error text, "" on success.
    std::string load(const std::string& xml) {
        // Kept with the tree: templates of the document are read in place.
        std::vector<uint8_t>& bytes = documents_.emplace_back();
        const auto result = qeldoc::compileDocument(xml, "inline.xml", bytes);
        if (!result.ok) return "document does not compile: " + result.message;
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        return errorText(root->loadXMLStream(&in, CString("inline"), false));
    }
    // Loads an embedded (or file) document by name into the instance root.
    std::string loadResource(const char* name) { return errorText(root->loadXMLData(CString(name), false)); }

    // The object at a path from the instance root, as a T (null when absent or of another class).
    template <class T> T* at(const char* path) { return dynamic_cast<T*>(root->findObject(CString(path))); }

    static void runPhases(CObject* object) {
        EXPECT_EQ(errorText(object->init()), "");
        EXPECT_EQ(errorText(object->postInit()), "");
        EXPECT_EQ(errorText(object->initChilds()), "");
    }

    plat::HeadlessWindowSystem system; // first: the loop and clock exist before any object
    CObject* shared = nullptr;
    CObject* root = nullptr;

private:
    std::vector<std::vector<uint8_t>> documents_;
};

} // namespace qel::test
