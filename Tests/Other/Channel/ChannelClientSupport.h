// The user-interface end's test world: the channel world of ChannelTestSupport.h with real clients
// (their counters settable, their "undo-history-changed" posts counted), listeners that record what
// reaches them, and a connector that keeps the bytes of every request instead of running them.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "ChannelTestSupport.h"
#include "Other/CParamInterfaceClient.h"

namespace qel::test {

// The event a CTestClient runs on itself whenever its undo history changes; initClassInfo binds it
// to onHistorySeen.
inline constexpr const char* kEventHistorySeen = "history-seen";

class CTestClient : public CParamInterfaceClient {
public:
    // The client names itself as the source through getFullName(), so a change of its history
    // comes back to it as kEventHistorySeen. If the base init fails, its error is returned and
    // nothing is subscribed.
    [[nodiscard]] CError* init() override {
        QEL_TRY(CParamInterfaceClient::init());
        listenObject(getFullName(), CString(kEventUndoHistoryChanged), CString(kEventHistorySeen));
        return nullptr;
    }
    [[nodiscard]] virtual CError* onHistorySeen() {
        ++historyPosts;
        return nullptr;
    }
    // Provides onHistorySeen_binding, the function initClassInfo passes to bindEvent.
    QEL_EVENT_BINDING(CTestClient, onHistorySeen)
    static void initClassInfo(CClassInfo* info) {
        // The base's bindings go in first, so the test class keeps the real client's events and
        // adds its own.
        CParamInterfaceClient::initClassInfo(info);
        info->bindEvent(kEventHistorySeen, onHistorySeen_binding);
    }
    static CObject* create() { return new CTestClient(); }

    // Lets a test reach the wrap without some 65000 requests: after setCounters(0xFFFE) the next
    // id of each kind has 0xFFFF as its counter part.
    void setCounters(uint32_t value) { undoCounter = paramCounter = registryCounter = value; }
    // Copies the texts out, so a result does not depend on the client's title strings, which a
    // later answer may replace.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const CString* t : getUndoTitles()) out.push_back(t->toStdString());
        return out;
    }
    int historyPosts = 0;
};

// The audio client with the events it posts on itself counted.
class CTestAudioClient : public CAudioInterfaceClient {
public:
    [[nodiscard]] CError* init() override {
        QEL_TRY(CAudioInterfaceClient::init());
        // All four configuration events lead to the one handler, so posts is their sum. A test
        // tells them apart by delivering one message at a time.
        for (const char* event : {kMsgUpdateInternalChannelCount, kMsgUpdateGroupCount,
                                  kMsgUpdateIoChannelCounts, kMsgUpdateSampleRate})
            listenObject(getFullName(), CString(event), CString(kEventCountSeen));
        return nullptr;
    }
    [[nodiscard]] virtual CError* onCountSeen() {
        ++posts;
        return nullptr;
    }
    QEL_EVENT_BINDING(CTestAudioClient, onCountSeen)
    static void initClassInfo(CClassInfo* info) {
        CAudioInterfaceClient::initClassInfo(info);
        info->bindEvent(kEventCountSeen, onCountSeen_binding);
    }
    static CObject* create() { return new CTestAudioClient(); }
    static constexpr const char* kEventCountSeen = "count-seen";
    int posts = 0;
};

// Keeps every request's bytes; the base is never reached.
class CCaptureConnector : public CParamInterfaceClientConnector {
public:
    // Copies the bytes, since the array is the caller's. Returning true makes the request count as
    // sent; no answer follows, so tests hand answers in through deliver().
    bool sendToBase(const CArray<uint8_t>& message) override {
        sent.emplace_back(message.data, message.data + message.size());
        return true;
    }
    // The class binds no events of its own, so the creator table pairs this function with the base
    // connector's initClassInfo.
    static CObject* create() { return new CCaptureConnector(); }
    std::vector<TMessage> sent;
};

// Owns info, which an answer or a test may set; the destructor deletes whatever is left.
struct TParamSpy : CParamInterfaceParamListener {
    ~TParamSpy() override { delete info; }
    // The stream stands at the flag. Non-zero loads the information into info; zero deletes the
    // old one and clears the pointer, so the destructor does not delete it twice. infoCalls goes
    // up before the first read and so counts a damaged answer too.
    [[nodiscard]] CError* onParamInfoUpdate(CInputStream& stream) override {
        ++infoCalls;
        uint32_t hasInfo = 0;
        QEL_TRY(stream.readUInt32(&hasInfo));
        if (hasInfo) return CAudioParamInfo::loadNew(info, stream);
        delete info;
        info = nullptr;
        return nullptr;
    }
    void onParamUpdate(const CAudioParamUpdate& update) override {
        // values holds elementSize numbers per element: 3 elements of size 2 make 6. They are
        // copied because the array belongs to the update.
        const int32_t n = update.elementCount * update.format.elementSize;
        updates.emplace_back(update.group, std::vector<double>(update.values, update.values + n));
    }
    // The group of each update in order of arrival, for tests that check the sequence but not the
    // values.
    std::vector<int32_t> groups() const {
        std::vector<int32_t> out;
        for (const auto& u : updates) out.push_back(u.first);
        return out;
    }
    CAudioParamInfo* info = nullptr;
    int infoCalls = 0;
    std::vector<std::pair<int32_t, std::vector<double>>> updates;
};

// Turns all it receives into standard types, so the records stay usable after the arguments of a
// call are gone.
struct TRegistrySpy : CParamInterfaceRegistryListener {
    struct TList {
        bool factory;
        std::string registryId;
        std::vector<std::string> names;
        uint32_t index;
    };
    // A test points idSeen at the variable listenRegistry fills. Reading it in here shows whether
    // the id was already written when the ready call came; without idSeen, readyId is 0.
    void onRegistryReady() override { readyId = idSeen ? *idSeen : 0; }
    void onRegistryUpdate(bool factory, const CString& registryId, const CArray<CString*>& names,
                          uint32_t index) override {
        TList list{factory, registryId.toStdString(), {}, index};
        for (const CString* n : names) list.names.push_back(n->toStdString());
        lists.push_back(list);
    }
    // The tag is the number the request carried, which lets a test match answers to requests. Tags
    // and names grow together, so equal indexes belong to the same answer.
    [[nodiscard]] CError* onPresetData(uint32_t tag, const CAudioPreset& preset) override {
        presetTags.push_back(tag);
        presetNames.push_back(preset.name.toStdString());
        return nullptr;
    }
    [[nodiscard]] CError* onBankData(uint32_t tag, const CAudioPresetBank& bank) override {
        bankTags.push_back(tag);
        bankSizes.push_back(bank.presets.size());
        return nullptr;
    }
    const uint32_t* idSeen = nullptr;
    uint32_t readyId = 0;
    std::vector<TList> lists;
    std::vector<uint32_t> presetTags, bankTags;
    std::vector<std::string> presetNames;
    std::vector<int32_t> bankSizes;
};

// SetUp calls this for each test, but the tables are registered once per process. done is set
// before the registration, so a failure is reported once and not tried again.
inline void registerClientCreators() {
    static bool done = false;
    if (done) return;
    done = true;
    static const CCreatorEntry table[] = {
        {"test:param-client", CTestClient::create, CTestClient::initClassInfo},
        {"test:capture-connector", CCaptureConnector::create, CParamInterfaceClientConnector::initClassInfo},
        {"test:audio-client", CTestAudioClient::create, CTestAudioClient::initClassInfo},
        {"", nullptr, nullptr}};
    EXPECT_EQ(errorText(registerCreatorTable(table)), "");
    EXPECT_EQ(errorText(registerCreatorTable(audioInterfaceClientCreatorTable)), "");
}

// A user-interface tree whose client talks to a connector that only keeps the requests.
struct TCaptureTree {
    // The fixture destroys root in TearDown. capture and client are bare pointers to children of
    // it, so copying this struct copies no ownership.
    CObject* root = nullptr;
    CCaptureConnector* capture = nullptr;
    CObject* client = nullptr;
    std::string error; // of loading the client
};

class ChannelClientTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        // The creators have to be registered before a tree is loaded, because the nodes name their
        // classes by these tags.
        registerClientCreators();
        // The user-interface end reads the information back, converters included.
        twoGroupInfo->converterNames.addCString("shared::audio.paramcvt.real");
        ASSERT_EQ(errorText(twoGroupInfo->parseConverterNames()), "");
    }

    CTestClient* openClient() {
        return dynamic_cast<CTestClient*>(openUserInterface(true, "test:param-client").end);
    }
    // Runs every client's polled answers, in the order the trees were opened.
    void pollAll() {
        // Until this runs, answers stay queued, which lets a test unlisten between a change and
        // its delivery.
        for (TUserInterface& ui : uis) ui.timer()->tick();
    }
    TCaptureTree openCaptureTree(const char* clientTag, const char* connectorPath,
                                 const char* groupNamesParam = nullptr) {
        TCaptureTree tree;
        tree.root = makeRoot();
        // Events run on this thread, as on the user-interface thread of an editor.
        tree.root->noBridge = 0;
        tree.root->bridgeThread = std::this_thread::get_id();
        // Noted before anything is loaded, so TearDown destroys the tree even when loading fails.
        captureRoots.push_back(tree.root);
        CTemplateNode connectorNode(S("test:capture-connector"), S("capture"));
        // The connector must exist before the client is loaded: the client already sends its first
        // requests while loading, and they are in sent when this function returns.
        EXPECT_EQ(loadNode(tree.root, connectorNode), "");
        CTemplateNode clientNode(S(clientTag), S("client"));
        clientNode.addAttribute(S(kAttrClientConnector), S(connectorPath));
        if (groupNamesParam) clientNode.addAttribute(S(kAttrGroupNamesParam), S(groupNamesParam));
        tree.error = loadNode(tree.root, clientNode);
        tree.capture = dynamic_cast<CCaptureConnector*>(tree.root->findChild(S("capture")));
        // Looked up even after a failed load, so client can be null; callers check it after the
        // cast.
        tree.client = tree.root->findChild(S("client"));
        return tree;
    }
    void TearDown() override {
        // Clients still in these trees leave here, and their last requests go to the capturing
        // connector of the same tree.
        for (CObject* r : captureRoots) r->destroy();
        ChannelTest::TearDown();
    }
    std::vector<CObject*> captureRoots;

    // Runs one base message straight on a client, as its connector does; the handler's error text.
    static std::string deliver(CParamInterfaceClient* client, const TMessage& bytes) {
        // The guard covers the whole return expression, so the client's mutex is held until the
        // handler has finished and its error has become text.
        std::lock_guard<CRecursiveMutex> guard(client->getMessageMutex());
        return errorText(runChannelMessage(client, *client, bytes.data(), int32_t(bytes.size()), 0));
    }
};

} // namespace qel::test
