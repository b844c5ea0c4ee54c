// The channel tests' world: the product's shared document and "plugin" objects (the base connector and
// the audio interface base among them), a data provider that records the host edit gestures, a
// two-group float parameter of its own, and user-interface trees, each with a client connector, a
// polling timer that ticks when told and a client that records every message it runs.
#pragma once

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/Params/ParamsTestSupport.h"
#include "Core/CAppData.h"
#include "Core/CNotifyServer.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Other/CParamInterfaceBase.h"
#include "Other/CParamInterfaceClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// Builds a fresh audio-side object tree for each test and connects user-interface trees to it
// within one process. Messages put together by cmd(), floatUpdate() and append() go in through a
// client connector with TUserInterface::send(), or straight to the base connector with run().
// Answers wait until poll() ticks the test timer; the recording client then keeps their bytes for
// comparison. Host gestures arrive at the provider instead, outside the message path. The client
// trees hold a pointer to the audio-side root, so they have to be opened after it and destroyed
// before it.
extern const qel::CEmbeddedResource productFactoryBank[];

namespace qel::test {

using TMessage = std::vector<uint8_t>;
using TChange = std::tuple<std::string, uint32_t, uint32_t>; // "begin"/"end", group, element

// Goes through c_str(), so the text ends at its first NUL byte.
inline CString S(const std::string& text) {
    return CString(text.c_str());
}

// The plug-in core's side of the interface base: a configuration the test sets, the host edit
// gestures and label imports recorded.
class CRecordingProvider : public CAudioInterfaceDataProvider {
public:
    uint32_t getInternalChannelCount() override { return internalChannels; }
    uint32_t getGroupCount() override { return groups; }
    uint32_t getInChannelCount() override { return inChannels; }
    uint32_t getOutChannelCount() override { return outChannels; }
    uint32_t getSidechainChannelCount() override { return sidechainChannels; }
    double getSampleRate() override { return sampleRate; }
    // The parameter itself is not recorded, so gestures on two parameters with the same group and
    // element look alike. Begin and end go into one list, which keeps their order relative to each
    // other.
    void beginParamChange(CAudioParam*, uint32_t group, uint32_t element) override {
        changes.emplace_back("begin", group, element);
    }
    void endParamChange(CAudioParam*, uint32_t group, uint32_t element) override {
        changes.emplace_back("end", group, element);
    }
    void importChannelLabels() override { ++labelImports; }

    // The getters read these at each call, so a test can change a value between two requests.
    uint32_t internalChannels = 4, groups = 2, inChannels = 3, outChannels = 2, sidechainChannels = 1;
    double sampleRate = 96000.0;
    std::vector<TChange> changes;
    int labelImports = 0;
};

// A polling timer that ticks when the test says so.
class CTestTimer : public CObject {
public:
    [[nodiscard]] virtual CError* attrFps(CAttrValue* value) {
        fps = value->getReal();
        // Counts each set, also one that repeats the old rate.
        ++fpsSets;
        return nullptr;
    }
    QEL_ATTR_BINDING(CTestTimer, attrFps)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindAttribute(kAttrFps, attrFps_binding);
    }
    static CObject* create() {
        ++made;
        return new CTestTimer();
    }
    // An error from the tick is printed and freed here and does not fail the test, so a test has
    // to check the effects of the tick.
    void tick() { CError::printAndDelete(postEvent(CString(kEventTick), false)); }
    double fps = 0;
    int fpsSets = 0;
    // Counts for the whole process and is not reset between tests, so compare it with a value
    // taken earlier in the same test.
    static inline int made = 0;
};

// A client that records every base message it runs, whole; "fail" fails.
class CRecordingClient : public CParamInterfaceClient {
public:
    // Attaches to the connector without asking for the undo history: the recorder sees only the
    // answers to what its test sends.
    [[nodiscard]] CError* init() override {
        QEL_TRY(CObject::init());
        CParamInterfaceClientConnector* found = nullptr;
        QEL_TRY(findObjectByAttr(found, CString(kAttrClientConnector), true));
        connector = found;
        clientId = connector->setClientObject(this);
        return nullptr;
    }
    [[nodiscard]] virtual CError* onRecord() {
        const CChannelReader& r = getMessageReader();
        // Copies from the first byte, however far the reader has got, so the command name is
        // included and the result compares directly with what the builders make.
        received.emplace_back(r.getData(), r.getData() + r.getSize());
        return nullptr;
    }
    [[nodiscard]] virtual CError* onFail() { return QEL_RAISE("@qelstr_Test_fail Failed on purpose."); }
    QEL_EVENT_BINDING(CRecordingClient, onRecord)
    QEL_EVENT_BINDING(CRecordingClient, onFail)
    static void initClassInfo(CClassInfo* info) {
        // Calls CObject's version and not that of CParamInterfaceClient, so the kinds that reach
        // onRecord() are the ones named below; a test for another kind has to add its name.
        CObject::initClassInfo(info);
        for (const char* name :
             {kMsgUpdateParamInfo, kMsgUpdateParam, kMsgUpdateUndoHistory, kMsgUpdateRegistry,
              kMsgRegistryData, kMsgClearClient, kMsgStartViz, kMsgStopViz, kMsgUpdateInternalChannelCount,
              kMsgUpdateGroupCount, kMsgUpdateIoChannelCounts, kMsgUpdateSampleRate, kMsgVizData,
              kMsgExportSlotNames, "note"})
            info->bindEvent(name, onRecord_binding);
        info->bindEvent("fail", onFail_binding);
    }
    static CObject* create() { return new CRecordingClient(); }
    std::vector<TMessage> received;
};

inline void registerChannelCreators() {
    // Registrations outlast a single test, so they are made once per process. The flag is set
    // before the work: a failed registration is reported by the first test and not tried again.
    static bool done = false;
    if (done) return;
    done = true;
    static const CCreatorEntry table[] = {
        {"test:timer", CTestTimer::create, CTestTimer::initClassInfo},
        {"test:recording-client", CRecordingClient::create, CRecordingClient::initClassInfo},
        {"", nullptr, nullptr}};
    EXPECT_EQ(errorText(registerCreatorTable(channelCreatorTable)), "");
    EXPECT_EQ(errorText(registerCreatorTable(audioInterfaceBaseCreatorTable)), "");
    EXPECT_EQ(registerCreatorTablesOnce({audioVizCreatorTable}), "");
    EXPECT_EQ(errorText(registerCreatorTable(table)), "");
    registerEmbeddedResources(productFactoryBank);
}

inline void fillMessage(CArray<uint8_t>& message, const TMessage& bytes) {
    message.allocate(int32_t(bytes.size()));
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    // Writing through data leaves count untouched, so it is set by hand afterwards.
    if (!bytes.empty()) std::memcpy(message.data, bytes.data(), bytes.size());
    message.count = int32_t(bytes.size());
}

// One user-interface tree: root (pointing at the instance root), connector, timer and client.
struct TUserInterface {
    CObject* root = nullptr;
    CParamInterfaceClientConnectorUni* connector = nullptr;
    // Null when openUserInterface() was given the tag of another class. poll() needs it, so such
    // tests work through end.
    CRecordingClient* client = nullptr;
    CParamInterfaceClient* end = nullptr; // the client object, whatever its class

    // The cast works because openUserInterface() gives the connector test:timer as its timer tag.
    CTestTimer* timer() const { return dynamic_cast<CTestTimer*>(connector->getTimer()); }
    // Polls (as a tick does) and hands back what the client ran since the last call.
    std::vector<TMessage> poll() {
        // The tick runs the waiting messages before it returns, so they are in received by the
        // time of the swap, which also empties it for the next call.
        timer()->tick();
        std::vector<TMessage> out;
        out.swap(client->received);
        return out;
    }
    // True does not mean that the command had an effect: changes refused for a bad group or an
    // unknown listener id return true as well. To see a read error, use run().
    bool send(const TMessage& bytes) {
        CArray<uint8_t> message;
        fillMessage(message, bytes);
        return connector->sendToBase(message);
    }
};

class ChannelTest : public SharedDocTest {
protected:
    void SetUp() override {
        SharedDocTest::SetUp();
        registerChannelCreators();
        // mkdtemp() writes the final name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/channel-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Set before createAppDataStores(), so that a configuration path taken from this variable
        // lies in the test's own folder and not in the user's.
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        CSystem::resetBundlePath();
        createAppDataStores();
        root = makeRoot();
        ASSERT_EQ(loadProduct(), "");
        // Asked here and not in a constructor, where the override of a derived fixture would not
        // be reached yet.
        if (useProduct()) {
            ASSERT_EQ(makePlugin(), "");
            collector->activate();
        } else {
            ASSERT_EQ(makeBarePlugin(), "");
        }
        base->setDataProvider(&provider);
        // Looks its parameter up in the collector, so it has to follow whichever branch made the
        // objects.
        makeTwoGroupParam();
    }
    void TearDown() override {
        // Client trees go first, while the root they point to still exists. The info goes after
        // the root, because the parameter in that tree was given a plain pointer to it. The folder
        // is removed once the stores that may use it are gone.
        for (TUserInterface& ui : uis) ui.root->destroy();
        root->destroy();
        delete twoGroupInfo;
        destroyAppDataStores();
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(folder);
        SharedDocTest::TearDown();
    }

    // The product's registries are set up on one thread only; tests whose threads need no registry
    // go without them.
    virtual bool useProduct() const { return true; }

    static CObject* makeRoot() {
        auto* r = new CObject();
        r->initRoot(new CNotifyServer());
        EXPECT_EQ(errorText(r->init()), "");
        EXPECT_EQ(errorText(r->postInit()), "");
        EXPECT_EQ(errorText(r->initChilds()), "");
        return r;
    }
    static std::string loadNode(CObject* parent, const CTemplateNode& node) {
        CObject* child = nullptr;
        if (CError* e = parent->addChild(&child, node.tag, node.name, true)) return errorText(e);
        // Creates the child before applying the node to it; an empty text means that both steps
        // worked.
        return errorText(child->loadTemplateNode(node, true, false, false));
    }

    // The product's "plugin" objects.
    std::string makePlugin() {
        CObject* tmpl = shared->findTemplate(CString("plugin"));
        if (!tmpl) return "no template";
        if (CError* e = root->addChild(&plugin, S("core:object"), S("plugin"), true)) return errorText(e);
        EXPECT_EQ(errorText(plugin->init()), "");
        EXPECT_EQ(errorText(plugin->postInit()), "");
        EXPECT_EQ(errorText(plugin->initChilds()), "");
        // Loads the template's children one by one under the object made above, in template order;
        // the first failure ends the set-up with its error text.
        for (const CTemplateNode* node : tmpl->templateRecord->root.children) {
            if (std::string e = loadNode(plugin, *node); !e.empty()) return e;
        }
        collector = dynamic_cast<CAudioParamCollector*>(plugin->findChild(S("param-collector")));
        viz = dynamic_cast<CAudioVizCollector*>(plugin->findChild(S("viz-collector")));
        connector =
            dynamic_cast<CParamInterfaceBaseConnectorUni*>(plugin->findChild(S("interface-base-connector")));
        base = dynamic_cast<CAudioInterfaceBase*>(plugin->findChild(S("interface-base")));
        master = dynamic_cast<CAudioParamRegistry*>(plugin->findChild(S("param-registry")));
        io = dynamic_cast<CAudioParamRegistry*>(plugin->findChild(S("param-registry-io")));
        // A dynamic_cast gives null for an object of the wrong class, so this check also catches a
        // template entry whose class has changed.
        return collector && viz && connector && base && master && io ? "" : "objects missing";
    }

    // The audio environment, the two collectors and the channel's two objects, nothing else.
    std::string makeBarePlugin() {
        // Leaves master and io null, so a fixture whose useProduct() returns false must not use
        // them.
        if (CError* e = root->addChild(&plugin, S("core:object"), S("plugin"), true)) return errorText(e);
        EXPECT_EQ(errorText(plugin->init()), "");
        EXPECT_EQ(errorText(plugin->postInit()), "");
        EXPECT_EQ(errorText(plugin->initChilds()), "");
        CTemplateNode env(S(kTagAudioEnv), S("audio-env"));
        CTemplateNode coll(S(kTagParamCollector), S("param-collector"));
        coll.addAttribute(S("env"), S("^audio-env"));
        CTemplateNode vizNode(S(kTagVizCollector), S("viz-collector"));
        vizNode.addAttribute(S("env"), S("^audio-env"));
        vizNode.addAttribute(S("param-collector"), S("^param-collector"));
        CTemplateNode connectorNode(S(kTagParamInterfaceBaseConnectorUni), S("interface-base-connector"));
        CTemplateNode baseNode(S(kTagAudioInterfaceBase), S("interface-base"));
        baseNode.addAttribute(S(kAttrBaseConnector), S("^interface-base-connector"));
        baseNode.addAttribute(S("undo-count-max"), S("32"));
        baseNode.addAttribute(S(kAttrParamCollector), S("^param-collector"));
        baseNode.addAttribute(S(kAttrVizCollector), S("^viz-collector"));
        // Each ^name attribute refers to a node earlier in this list, for example the viz
        // collector to audio-env and param-collector. Keep that order, so that the object exists
        // when the attribute naming it is set.
        for (const CTemplateNode* node : {&env, &coll, &vizNode, &connectorNode, &baseNode})
            if (std::string e = loadNode(plugin, *node); !e.empty()) return e;
        collector = dynamic_cast<CAudioParamCollector*>(plugin->findChild(S("param-collector")));
        viz = dynamic_cast<CAudioVizCollector*>(plugin->findChild(S("viz-collector")));
        connector =
            dynamic_cast<CParamInterfaceBaseConnectorUni*>(plugin->findChild(S("interface-base-connector")));
        base = dynamic_cast<CAudioInterfaceBase*>(plugin->findChild(S("interface-base")));
        return collector && viz && connector && base ? "" : "objects missing";
    }

    // "test.two": one float element per group, defaults 0.25 (group 0) and 0.75 (group 1).
    void makeTwoGroupParam() {
        twoGroupInfo = new CAudioParamInfo();
        twoGroupInfo->elementSize = 1;
        twoGroupInfo->name = "two";
        twoGroupInfo->isStorable = 1;
        CAudioParamStorage& defs = twoGroupInfo->defaults;
        defs.setFormat(twoGroupInfo->getFormat());
        const double d[2] = {0.25, 0.75};
        defs.setDefaultValues(d, 1, nullptr);
        // Gives each group one element of its own: group 0 takes d[0] = 0.25 and group 1 takes
        // d[1] = 0.75. The update only points at the local array, so it is applied within the
        // loop.
        for (int32_t g = 0; g < 2; ++g) {
            CAudioParamUpdate u;
            u.group = g;
            u.elementCount = 1;
            u.replaceWholeGroup = 1;
            u.format = twoGroupInfo->getFormat();
            u.values = &d[g];
            defs.applyUpdate(u);
        }
        twoGroup = collector->findParam(S("test.two"));
        // The info is attached once its defaults are complete, so a first listener is answered
        // with 0.25 and 0.75. The fixture keeps ownership and deletes it in TearDown().
        twoGroup->setInfo(twoGroupInfo, nullptr, TValueCapture{});
    }

    TUserInterface& openUserInterface(bool withRootPointer = true,
                                      const char* clientTag = "test:recording-client") {
        TUserInterface ui;
        ui.root = makeRoot();
        // The tree's events run on this thread, as on the user-interface thread of an editor.
        ui.root->noBridge = 0;
        ui.root->bridgeThread = std::this_thread::get_id();
        if (withRootPointer) {
            // Has to precede the connector, whose path plugin.interface-base-connector names an
            // object in the audio-side tree and not in this one.
            EXPECT_EQ(errorText(ui.root->setAttributePtr(S(kAttrBaseConnectorRootPtr), root, true)), "");
        }
        CTemplateNode connectorNode(S(kTagParamInterfaceClientConnectorUni), S("interface-client-connector"));
        connectorNode.addAttribute(S(kAttrBaseConnector), S("plugin.interface-base-connector"));
        connectorNode.addAttribute(S(kAttrTimerTag), S("test:timer"));
        connectorNode.addAttribute(S(kAttrFps), S("30"));
        EXPECT_EQ(loadNode(ui.root, connectorNode), "");
        // Loaded after the connector, because the client refers to it by name and the recording
        // client looks it up in init().
        CTemplateNode clientNode(S(clientTag), S("client"));
        clientNode.addAttribute(S(kAttrClientConnector), S("^interface-client-connector"));
        EXPECT_EQ(loadNode(ui.root, clientNode), "");
        ui.connector = dynamic_cast<CParamInterfaceClientConnectorUni*>(
            ui.root->findChild(S("interface-client-connector")));
        ui.client = dynamic_cast<CRecordingClient*>(ui.root->findChild(S("client")));
        ui.end = dynamic_cast<CParamInterfaceClient*>(ui.root->findChild(S("client")));
        uis.push_back(ui);
        // The caller keeps this reference while further trees are opened. A deque leaves
        // references to its elements valid on push_back(); a vector would not.
        return uis.back();
    }

    // Runs a client message straight on the base connector and gives its error's message lines.
    std::string run(const TMessage& bytes) {
        // Skips the client connector and its queue, so the command runs at once on the calling
        // thread. The text is empty when it succeeds.
        CChannelReader reader;
        reader.point(bytes.data(), int32_t(bytes.size()), 0);
        return messages(connector->processClientData(reader));
    }

    std::string folder;
    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioVizCollector* viz = nullptr;
    CParamInterfaceBaseConnectorUni* connector = nullptr;
    CAudioInterfaceBase* base = nullptr;
    CRecordingProvider provider;
    CAudioParamRegistry* master = nullptr;
    CAudioParamRegistry* io = nullptr;
    CAudioParamInfo* twoGroupInfo = nullptr;
    // Belongs to the tree under root, so it must not be used once root is destroyed.
    CAudioParam* twoGroup = nullptr;
    std::deque<TUserInterface> uis;
};

// Message builders.
inline Bytes cmd(const char* name) {
    // The name comes first in each message and the arguments are chained on behind it. It takes 4
    // bytes more than its characters: a name of 17 characters fills 21 bytes.
    Bytes b;
    b.str(name);
    return b;
}
// A float update record of one group.
inline Bytes& floatUpdate(Bytes& b, uint32_t group, uint32_t first, const std::vector<double>& values,
                          uint32_t elementSize = 1, uint32_t replace = 1) {
    // Eight 32-bit fields, then the values as doubles: five values of element size 1 give a count
    // of 5 and 32 + 40 = 72 bytes. The count is in elements, so two values of size 2 count as 1.
    // The number of values should be a multiple of elementSize, which must not be 0, as the
    // division drops a remainder while the loop still writes all values.
    b.putU32(group)
        .putU32(first)
        .putU32(uint32_t(values.size()) / elementSize)
        .putU32(replace)
        .putU32(elementSize)
        .putU32(0)
        .putU32(0)
        .putU32(0);
    for (double v : values) b.f64(v);
    return b;
}
inline Bytes& append(Bytes& b, const std::vector<uint8_t>& more) {
    // Changes b itself and returns it. As b is a non-const reference, a bare cmd(...) cannot be
    // passed, but cmd(...).str(...) can; that temporary ends with the full expression, so callers
    // copy or use .v within it.
    b.v.insert(b.v.end(), more.begin(), more.end());
    return b;
}

} // namespace qel::test
