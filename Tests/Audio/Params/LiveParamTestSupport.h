// Helpers of the live-parameter tests: an instance tree with its audio environment and collector,
// hand-made parameter infos, update builders and a recording process binding.
#pragma once

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistryBase.h"
#include "ParamTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace qel::test {

// An info of the given shape whose defaults hold one group with the given elements (each element
// elementSize doubles; for string parameters the texts' items).
inline CAudioParamInfo* makeInfo(const char* name, int32_t elementSize, std::vector<double> defaults,
                                 uint32_t dataType = 0, const std::vector<const char*>& texts = {}) {
    auto* info = new CAudioParamInfo();
    info->name = name;
    info->elementSize = elementSize;
    info->dataType = dataType;
    info->isStorable = 1;
    info->defaults.setFormat(info->getFormat());
    for (const char* text : texts)
        defaults.push_back(double(info->defaults.dataItems.addString(CString(text))));
    CAudioParamUpdate u;
    u.group = 0;
    u.elementCount = int32_t(defaults.size()) / elementSize;
    u.replaceWholeGroup = 1;
    u.format = info->getFormat();
    u.values = defaults.data();
    u.dataItems = &info->defaults.dataItems;
    info->defaults.applyUpdate(u);
    return info;
}

inline CAudioParamUpdate makeUpdate(const CAudioParamFormat& format, int32_t group, int32_t first,
                                    const std::vector<double>& values, bool replace = false,
                                    const void* source = nullptr) {
    CAudioParamUpdate u;
    u.group = group;
    u.firstElement = first;
    u.elementCount = format.elementSize > 0 ? int32_t(values.size()) / format.elementSize : 0;
    u.replaceWholeGroup = replace ? 1 : 0;
    u.source = source;
    u.format = format;
    u.values = values.empty() ? nullptr : values.data();
    return u;
}

// The doubles of one group of a storage (empty when the storage does not hold the group).
inline std::vector<double> groupValues(const CAudioParamStorage& s, int32_t group) {
    if (group >= s.getGroupCount()) return {};
    const double* v = s.getValues(group);
    return std::vector<double>(v, v + s.getElementCount(group) * std::max(s.format.elementSize, 1));
}

// The changed flag and group mask word of one bound process.
struct TBinding {
    uint8_t changed = 0;
    uint32_t mask = 0;
    const CAudioParamStorage* storage = nullptr;
    TAudioParamListener* node = nullptr;
};

// Follows one parameter through the collector's notifier; runs a hook for each notice.
class CNoticeRecorder : public CUpdateListener {
public:
    CNoticeRecorder(CAudioParamCollector* collector, CAudioParam* parameter) {
        setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(parameter)));
    }
    ~CNoticeRecorder() override { detach(); }
    void onUpdate(const void* message) override {
        const auto* notice = static_cast<const TParamChangeNotice*>(message);
        notices.push_back({notice->source, notice->update->group, notice->update->firstElement,
                           notice->update->elementCount});
        if (hook) hook(*notice);
    }
    struct TSeen {
        const void* source;
        int32_t group, first, count;
        bool operator==(const TSeen&) const = default;
    };
    std::vector<TSeen> notices;
    std::function<void(const TParamChangeNotice&)> hook;
};

// A registry that claims the names beginning with its hierarchy and records what it is asked.
class CFakeRegistry : public CAudioParamRegistryBase {
public:
    bool claimParam(const CString& fullName, CAudioParam* parameter) override {
        asked.push_back(fullName.toStdString());
        const bool claims =
            fullName.length() >= hierarchy.length() && fullName.mid(0, hierarchy.length()) == hierarchy;
        if (claims) parameter->addRegistry(this);
        return claims;
    }
    void activate() override { ++activations; }
    void onSelectorUpdate(const CAudioParamUpdate& update, const TValueCapture&) override {
        selectorGroups.push_back(update.group);
    }
    static CObject* create() { return new CFakeRegistry(); }

    std::vector<std::string> asked;
    int activations = 0;
    std::vector<int32_t> selectorGroups;
};
inline constexpr const char* kTagFakeRegistry = "test:param-registry";

// A parameter definition whose info is filled by the test instead of from attribute texts.
class CTestParamDef : public CAudioParamDef {
public:
    CError* init() override { return CObject::init(); }
    static CObject* create() { return new CTestParamDef(); }
};
inline constexpr const char* kTagTestParamDef = "test:param-def";

class LiveParamTest : public ParamTreeTest {
protected:
    void SetUp() override {
        ParamTreeTest::SetUp();
        static const CCreatorEntry table[] = {
            {kTagFakeRegistry, CFakeRegistry::create, CObject::initClassInfo},
            {kTagTestParamDef, CTestParamDef::create, CObject::initClassInfo},
            {"", nullptr, nullptr},
        };
        ASSERT_EQ(registerCreatorTablesOnce({table}), "");
        plugin = add(root, "plugin");
        env = dynamic_cast<CAudioEnv*>(add(plugin, "audio-env", kTagAudioEnv));
        CObject* child = nullptr;
        ASSERT_EQ(errorText(plugin->addChild(&child, S(kTagParamCollector), S("param-collector"), true)), "");
        ASSERT_EQ(errorText(child->setAttribute(S("env"), S("^audio-env"), false)), "");
        ASSERT_EQ(errorText(child->init()), "");
        collector = dynamic_cast<CAudioParamCollector*>(child);
        ASSERT_NE(collector, nullptr);
    }
    void TearDown() override {
        ParamTreeTest::TearDown();
        for (CAudioParamInfo* info : infos) delete info;
    }

    // A parameter bound to a new info.
    CAudioParam* param(const char* name, int32_t elementSize, std::vector<double> defaults,
                       uint32_t dataType = 0, const std::vector<const char*>& texts = {}) {
        infos.push_back(makeInfo(name, elementSize, std::move(defaults), dataType, texts));
        CAudioParam* p = collector->findParam(S(name));
        p->setInfo(infos.back(), nullptr, TValueCapture{nullptr, nullptr, 1});
        return p;
    }
    CFakeRegistry* registry(const char* name, const char* hierarchy, bool enumerated = false) {
        auto* r = dynamic_cast<CFakeRegistry*>(add(plugin, name, kTagFakeRegistry));
        r->hierarchy = hierarchy;
        r->isEnumerated = enumerated;
        collector->addRegistry(r);
        return r;
    }
    void bind(CAudioParam* p, TBinding& b, int32_t group = -1, int32_t element = -1) {
        b.node = p->addListener(&b.storage, &b.changed, &b.mask, group, element);
    }
    void setActive(bool active) { env->setActive(active); }
    // The pending records as (group, first, count, values) for checks.
    struct TRecord {
        int32_t group, first, count;
        bool replace;
        std::vector<double> values;
        bool operator==(const TRecord&) const = default;
    };
    // The records are applied (as the audio thread would) before they are freed.
    std::vector<TRecord> pendingRecords() {
        TPendingUpdateList list = collector->takeUpdates();
        std::vector<TRecord> out;
        for (TPendingParamUpdate* r = list.head; r; r = r->next) {
            const CAudioParamUpdate& u = r->update;
            const int32_t n = u.elementCount * std::max(u.format.elementSize, 1);
            out.push_back({u.group, u.firstElement, u.elementCount, u.replaceWholeGroup != 0,
                           u.values ? std::vector<double>(u.values, u.values + n) : std::vector<double>{}});
        }
        collector->applyUpdates(&list);
        collector->freeUpdateList(&list);
        return out;
    }

    CObject* plugin = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    std::vector<CAudioParamInfo*> infos;
};

} // namespace qel::test
