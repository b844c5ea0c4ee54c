// Helpers of the object-model tests: a shared root and an instance root with its notify server, a
// registered test class that records its handler calls, and error text.
#pragma once

#include "Core/CConsole.h"
#include "Core/CObject.h"
#include "Support/ErrorText.h"
#include "Support/Registration.h"
#include "Support/Strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {

// The short names of an object's children, in order.
inline std::vector<std::string> childNames(CObject* parent) {
    std::vector<std::string> names;
    for (CObject* c : parent->children) names.push_back(c->getShortName().toStdString());
    return names;
}

// A class that records every handler call as "name=value" (in `calls`) and whose attribute "fail"
// and event "fail-event" return errors.
class CRecorder : public CObject {
public:
    static std::vector<std::string>& calls() {
        static std::vector<std::string> list;
        return list;
    }
    CError* record(const char* name, CAttrValue* value) {
        calls().push_back(std::string(name) + "=" + value->getString().toStdString());
        return nullptr;
    }
    virtual CError* attrAlpha(CAttrValue* value) { return record("alpha", value); }
    virtual CError* attrBeta(CAttrValue* value) { return record("beta", value); }
    virtual CError* attrGamma(CAttrValue* value) { return record("gamma", value); }
    virtual CError* attrFail(CAttrValue*) {
        return QEL_RAISE_IN(getFullName(), "@qelstr_CRecorder_attrFail Failing handler.");
    }
    QEL_ATTR_BINDING(CRecorder, attrAlpha)
    QEL_ATTR_BINDING(CRecorder, attrBeta)
    QEL_ATTR_BINDING(CRecorder, attrGamma)
    QEL_ATTR_BINDING(CRecorder, attrFail)

    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindAttribute("alpha", &attrAlpha_binding);
        info->bindAttribute("beta", &attrBeta_binding);
        info->bindAttribute("gamma", &attrGamma_binding);
        info->bindAttribute("fail", &attrFail_binding);
    }
};

// A derived class that binds "alpha" again to its own handler.
class CRecorderDerived : public CRecorder {
public:
    virtual CError* attrAlphaDerived(CAttrValue* value) { return record("derived-alpha", value); }
    QEL_ATTR_BINDING(CRecorderDerived, attrAlphaDerived)
    static void initClassInfo(CClassInfo* info) {
        CRecorder::initClassInfo(info);
        info->bindAttribute("alpha", &attrAlphaDerived_binding);
    }
};

inline CObject* createRecorder() {
    return new CRecorder();
}
inline CObject* createRecorderDerived() {
    return new CRecorderDerived();
}

// Registers the core table and the test classes once per process.
inline void registerTestCreators() {
    static const CCreatorEntry table[] = {
        {"test:recorder", createRecorder, CRecorder::initClassInfo},
        {"test:recorder-derived", createRecorderDerived, CRecorderDerived::initClassInfo},
        {"", nullptr, nullptr},
    };
    EXPECT_EQ(registerCreatorTablesOnce({coreCreatorTable, table}), "");
}

// Runs the three init phases, failing the test on an error.
inline void runPhases(CObject* object) {
    EXPECT_EQ(errorText(object->init()), "");
    EXPECT_EQ(errorText(object->postInit()), "");
    EXPECT_EQ(errorText(object->initChilds()), "");
}

// Publishes a fresh shared root and loads the embedded "SharedData.xml" of `resources` into it, for tests of
// the product's data; classes not registered by the caller load as plain objects. Returns the load's error
// text ("" on success); the root is left in `shared` for the caller to destroy with unpublishSharedDocument.
inline std::string loadSharedDocument(const CEmbeddedResource* resources, CObject*& shared) {
    registerTestCreators();
    registerEmbeddedResourcesOnce(resources);
    CConsoleCapture quiet; // unregistered classes are reported on the console
    shared = new CObject();
    CObject::setSharedObject(shared);
    shared->initRoot(nullptr);
    return errorText(shared->loadXMLData(CString("SharedData.xml"), true));
}

inline void unpublishSharedDocument(CObject*& shared) {
    if (shared) shared->destroy();
    shared = nullptr;
    CObject::setSharedObject(nullptr);
}

// A shared root (as start-up publishes it) and an instance root with its own notify server.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestCreators();
        CRecorder::calls().clear();
        shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        runPhases(shared);
        root = new CObject();
        root->initRoot(new CNotifyServer());
        runPhases(root);
    }
    void TearDown() override {
        root->destroy();
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }

    // Creates a fully initialised child from code.
    CObject* add(CObject* parent, const char* name, const char* tag = "core:object") {
        CObject* child = nullptr;
        EXPECT_EQ(errorText(parent->addChild(&child, S(tag), S(name), true)), "");
        if (child) runPhases(child);
        return child;
    }

    std::string attr(CObject* object, const char* name) {
        const CAttrValue* value = object->findAttr(S(name));
        return value ? value->getString().toStdString() : "<absent>";
    }

    CObject* shared = nullptr;
    CObject* root = nullptr;
};

} // namespace qel::test
