// Helpers of the shared-parameter tests: a private local store in a fresh preferences folder, a second
// instance tree with its own collector, and parameters with a one-decimal converter.
#pragma once

#include "Audio/CAudioParamSharedParam.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "LiveParamTestSupport.h"
#include "Support/TempPreferencesFolder.h"

#include <memory>

namespace qel::test {

// Counts the store's notifications of one entry and remembers the last sender.
struct CEntryWatch : CAppDataListener<CEntryWatch> {
    CEntryWatch() : CAppDataListener<CEntryWatch>(this) {}
    void onUpdate(const void* message) {
        ++writes;
        sender = static_cast<const CAppDataUpdate*>(message)->sender;
    }
    int writes = 0;
    uint64_t sender = 0;
};

class SharedParam : public LiveParamTest {
protected:
    void SetUp() override {
        prefs = std::make_unique<CTempPreferencesFolder>("shared-param");
        ASSERT_FALSE(prefs->root.empty());
        store = std::make_unique<CAppDataLocal>(CString(kAppDataMaker), CString(kAppDataGroup),
                                                CString(kAppDataProduct));
        LiveParamTest::SetUp();
        converter.decimals = 1;
        second = addCollector("plugin2");
    }
    void TearDown() override {
        LiveParamTest::TearDown();
        store.reset();
        // The process's own stores opened on the way read this folder: they go with it, so a later case
        // of the same process opens them on its own folder.
        destroyAppDataStores();
        prefs.reset();
    }
    CAudioParamCollector* addCollector(const char* name) {
        CObject* instance = add(root, name);
        add(instance, "audio-env", kTagAudioEnv);
        CObject* child = nullptr;
        EXPECT_EQ(errorText(instance->addChild(&child, S(kTagParamCollector), S("param-collector"), true)),
                  "");
        EXPECT_EQ(errorText(child->setAttribute(S("env"), S("^audio-env"), false)), "");
        EXPECT_EQ(errorText(child->init()), "");
        return dynamic_cast<CAudioParamCollector*>(child);
    }
    // A float parameter of the collector with a one-decimal converter and the range 0 to 1000.
    CAudioParam* timeParam(CAudioParamCollector* in, const char* name, double def) {
        CAudioParamInfo* info = makeInfo(name, 1, {def});
        info->converters.add(&converter);
        info->minValues.add(0);
        info->maxValues.add(1000);
        infos.push_back(info);
        CAudioParam* p = in->findParam(S(name));
        p->setInfo(info, nullptr, TValueCapture{});
        return p;
    }
    CAudioParam* textParam(CAudioParamCollector* in, const char* name, const char* def) {
        infos.push_back(makeInfo(name, 1, {}, 1, {def}));
        CAudioParam* p = in->findParam(S(name));
        p->setInfo(infos.back(), nullptr, TValueCapture{});
        return p;
    }
    static void write(CAudioParam* p, double v, const void* source = nullptr) {
        p->setValues(makeUpdate(p->liveStorage.format, 0, 0, {v}, true, source), nullptr, TValueCapture{});
    }

    std::unique_ptr<CTempPreferencesFolder> prefs;
    std::unique_ptr<CAppData> store;
    CAudioParamConverterReal converter;
    CAudioParamCollector* second = nullptr;
};

} // namespace qel::test
