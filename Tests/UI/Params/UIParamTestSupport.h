// The user-interface parameters' test world: the channel tests' audio side (the product's "plugin"
// objects and the two-group parameter "test.two"), an editor tree with an audio interface client
// polled by hand, and two parents: a plain handler that records what reaches it and a view in
// registered mode with a required ".req" and an optional ".opt".
#pragma once

#include "ChannelClientSupport.h"
#include "Support/EventCounter.h"
#include "Support/Registration.h"
#include "UI/CDynamicPalette.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowSharedData.h"

namespace qel::test {

inline constexpr const char* kAttrAbsentAllowed = "absent-allowed";
inline constexpr const char* kTagPlainHandler = "test:plain-handler";
inline constexpr const char* kTagRegisteredView = "test:registered-view";

class CPlainHandler : public CObject, public CUIParamUpdateHandler {
public:
    void onRegisterUIParam(CUIParam*) override { ++registrations; }
    void onUIParamActive(CUIParam*) override { ++actives; }
    void onUIParamInactive(CUIParam*) override { ++inactives; }
    [[nodiscard]] CError* onUIParamChange(CUIParam*, int32_t first, int32_t count) override {
        changes.emplace_back(first, count);
        return nullptr;
    }
    static CObject* create() { return new CPlainHandler(); }
    int registrations = 0, actives = 0, inactives = 0;
    std::vector<std::pair<int32_t, int32_t>> changes;
};

class CRegisteredView : public CView, public CUIParamUpdateHandler {
public:
    [[nodiscard]] CError* init() override {
        QEL_TRY(CView::init());
        absentAllowed = getAttrBool(kAttrAbsentAllowed);
        registerUIParam(CString(".req"), true);
        registerUIParam(CString(".opt"), false);
        registerUIParam(CString(".req"), false); // the same path twice: only the first is filled
        return nullptr;
    }
    [[nodiscard]] CError* onUIParamEntryChange(const TEntryChange& change) override {
        slots.push_back(change.slot);
        return nullptr;
    }
    static CObject* create() { return new CRegisteredView(); }
    std::vector<int32_t> slots;
};

// A value list whose own items are five texts with values ("i;n"); the last one's value can change.
class CFiveList : public CValueList {
public:
    [[nodiscard]] CError* buildValues(CArray<CString*>& items) override {
        for (int i = 1; i <= 5; ++i)
            items.add(
                CString(("i" + std::to_string(i) + ";" + std::to_string(i == 5 ? lastValue : i)).c_str()));
        return nullptr;
    }
    static CObject* create() { return new CFiveList(); }
    int lastValue = 5;
};
inline constexpr const char* kTagFiveList = "test:five-list";

inline void registerUIParamCreators() {
    static const CCreatorEntry table[] = {
        {kTagPlainHandler, CPlainHandler::create, CObject::initClassInfo},
        {kTagRegisteredView, CRegisteredView::create, CView::initClassInfo},
        {kTagEventCounter, CEventCounter::create, CEventCounter::initClassInfo},
        {kTagFiveList, CFiveList::create, CValueList::initClassInfo},
        {"", nullptr, nullptr}};
    EXPECT_EQ(registerCreatorTablesOnce({uiParamCreatorTable, valueListCreatorTable,
                                         windowSharedDataCreatorTable, paletteCreatorTable, table}),
              "");
}

// A parameter of the audio side made for a test: float, string or raw, with per-group or single-group
// values, one element per group at the given defaults.
inline CAudioParamInfo* makeTestInfo(const char* visualName, uint32_t dataType, bool singleGroup,
                                     int32_t elementSize = 1) {
    auto* info = new CAudioParamInfo();
    info->elementSize = elementSize;
    info->dataType = dataType;
    info->isSingleGroup = singleGroup ? 1 : 0;
    info->visualName = visualName;
    info->name = visualName;
    info->isStorable = 1;
    for (int32_t k = 0; k < elementSize; ++k) {
        info->converterNames.addCString("shared::audio.paramcvt.real");
        info->minValues.add(0.0);
        info->maxValues.add(dataType == 0 ? 1.0 : 1.0e9);
    }
    EXPECT_EQ(errorText(info->parseConverterNames()), "");
    CAudioParamStorage& defs = info->defaults;
    defs.setFormat(info->getFormat());
    std::vector<double> d(size_t(elementSize), 0.0);
    for (int32_t k = 0; k < elementSize; ++k) d[size_t(k)] = 0.1 * (k + 1);
    defs.setDefaultValues(d.data(), elementSize, nullptr);
    for (int32_t g = 0; g < (singleGroup ? 1 : 2); ++g) {
        CAudioParamUpdate u;
        u.group = g;
        u.elementCount = 1;
        u.replaceWholeGroup = 1;
        u.format = info->getFormat();
        u.values = d.data();
        defs.applyUpdate(u);
    }
    return info;
}

class UIParamTest : public ChannelClientTest {
protected:
    void SetUp() override {
        ChannelClientTest::SetUp();
        registerUIParamCreators();
        twoGroupInfo->visualName = "Two";
        twoGroupInfo->minValues.clearCount();
        twoGroupInfo->maxValues.clearCount();
        twoGroupInfo->minValues.add(0.0);
        twoGroupInfo->maxValues.add(1.0);
        ui = &openUserInterface(true, "test:audio-client");
        client = dynamic_cast<CAudioInterfaceClient*>(ui->end);
        ASSERT_NE(client, nullptr);
        pump();
    }
    void TearDown() override {
        for (CAudioParamInfo* info : extraInfos) delete info;
        ChannelClientTest::TearDown();
    }
    // Runs the client's queued answers a few times.
    void pump() {
        for (int i = 0; i < 4; ++i) ui->timer()->tick();
    }
    CAudioParam* addAudioParam(const char* name, CAudioParamInfo* info) {
        extraInfos.push_back(info);
        CAudioParam* p = collector->findParam(S(name));
        p->setInfo(info, nullptr, TValueCapture{});
        return p;
    }
    CObject* add(CObject* parent, const char* tag, const char* name,
                 std::vector<std::pair<const char*, const char*>> attrs = {}, std::string* error = nullptr) {
        CTemplateNode node(S(tag), S(name));
        for (auto [k, v] : attrs) node.addAttribute(S(k), S(v));
        const std::string e = loadNode(parent, node);
        if (error) {
            *error = e;
        } else {
            EXPECT_EQ(e, "");
        }
        return parent->findChild(S(name));
    }
    CParamBridge* bridge(const char* name, const char* param) {
        auto* b = dynamic_cast<CParamBridge*>(
            add(ui->root, kTagParamBridge, name, {{kAttrInterfaceClient, "client"}, {kAttrParam, param}}));
        pump();
        return b;
    }
    CUIParam* param(CObject* parent, const char* name,
                    std::vector<std::pair<const char*, const char*>> attrs) {
        return dynamic_cast<CUIParam*>(add(parent, kTagUIParam, name, attrs));
    }
    // The undo records the audio side holds open.
    int32_t openUndoRecords() {
        // A member pointer formed in a derived class reaches the protected list without a cast to a
        // type the object does not have.
        struct TPeek : CAudioInterfaceBase {
            static auto records() { return &TPeek::undoRecords; }
        };
        CAudioInterfaceBase* audio = base;
        return int32_t((audio->*TPeek::records()).size());
    }
    std::vector<std::string> history() {
        client->requestUndoHistory();
        pump();
        std::vector<std::string> out;
        for (const CString* t : client->getUndoTitles()) out.push_back(t->toStdString());
        return out;
    }

    TUserInterface* ui = nullptr;
    CAudioInterfaceClient* client = nullptr;
    std::vector<CAudioParamInfo*> extraInfos;
};

} // namespace qel::test
