// Parameter filters at run time: the two product filters' truth tables through live parameters, their
// value right after attaching, the element-wise base filter, binding through remaps, sources without
// a format, and detaching on destruction.
#include "ParamFilterTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace qel::test {
namespace {

class ParamFilter : public LiveParamTest {
protected:
    void write(CAudioParam* p, int32_t group, std::vector<double> values) {
        p->setValues(makeUpdate(p->liveStorage.format, group, 0, values, true), nullptr, TValueCapture{});
    }
    static double value(CAudioParam* p) { return p->getValue(0, 0); }
};

TEST_F(ParamFilter, GroupSoloBypassFollowsEveryGroupFromTheMomentItIsAttached) {
    CAudioParam* solo = param("plugin.modMain.io-params.channel-group-solo", 1, {0});
    CAudioParam* bypass = param("plugin.modMain.group-solo-bypass", 1, {1});
    write(solo, 2, {1}); // group 2 soloed before the filter exists
    write(bypass, 0, {1});
    auto filter =
        attachFilter(root, collector, kTagParamFilterBypassGroupSolo,
                     "plugin.modMain.io-params.channel-group-solo", "plugin.modMain.group-solo-bypass");
    EXPECT_EQ(value(bypass), 0.0);

    struct Case {
        int32_t group;
        double solo, bypass;
    };
    const Case steps[] = {{2, 0, 1}, {0, 0.4, 1}, {3, 0.5, 0}, {3, 0, 1}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}};
    for (const Case& c : steps) {
        write(solo, c.group, {c.solo});
        EXPECT_EQ(value(bypass), c.bypass) << "group " << c.group << " = " << c.solo;
    }
    EXPECT_EQ(collector->openBrackets(), 0);
}

TEST_F(ParamFilter, OversamplingBypassTruthTableThroughTheSources) {
    CAudioParam* mode = param("plugin.modMain.oversampling", 1, {1});
    CAudioParam* host = param("plugin.modMain.host-oversampling-mode", 1, {0});
    CAudioParam* bypass = param("plugin.modMain.oversampling-bypass", 1, {0});
    auto filter = attachFilter(root, collector, kTagParamFilterBypassOS,
                               "plugin.modMain.oversampling,plugin.modMain.host-oversampling-mode",
                               "plugin.modMain.oversampling-bypass");
    EXPECT_EQ(value(bypass), 1.0); // "1X" with host mode 0

    struct Case {
        double a, b, bypass;
    };
    const Case cases[] = {{1, 0, 1}, {2, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, -1, 0}, {0, -1, 0}, {1, 2, 1}};
    for (const Case& c : cases) {
        write(mode, 0, {c.a});
        write(host, 0, {c.b});
        EXPECT_EQ(value(bypass), c.bypass) << c.a << "," << c.b;
    }
    // An update of group 3 of a source changes nothing, not even group 0 of the destination.
    write(mode, 0, {1});
    write(host, 0, {0});
    ASSERT_EQ(value(bypass), 1.0);
    collector->processUpdates();
    write(mode, 3, {2});
    EXPECT_EQ(value(bypass), 1.0);
    EXPECT_EQ(pendingRecords().size(), 1u); // only the source's own write
}

TEST_F(ParamFilter, DestinationWritesReachTheAudioSideAndUndoLikeOtherWrites) {
    CAudioParam* solo = param("p.solo", 1, {0});
    CAudioParam* bypass = param("p.bypass", 1, {1});
    auto filter = attachFilter(root, collector, kTagParamFilterBypassGroupSolo, "p.solo", "p.bypass");
    TBinding b;
    bind(bypass, b);
    collector->processUpdates();
    b.changed = 0;

    TPendingUpdateList batch;
    solo->setValues(makeUpdate(solo->liveStorage.format, 1, 0, {1}, true, this), nullptr,
                    TValueCapture{nullptr, &batch, 0});
    ASSERT_EQ(batch.count(), 2); // the source's record, then the destination's
    EXPECT_EQ(batch.tail->parameter, bypass);
    EXPECT_EQ(batch.tail->update.source, this); // the triggering update's source
    collector->queueUpdateList(&batch);
    collector->processUpdates();
    EXPECT_EQ(b.changed, 1);
    EXPECT_EQ(groupValues(*b.storage, 0), std::vector<double>{0});
}

TEST_F(ParamFilter, SourceWithoutFormatLeavesTheDestinationsAlone) {
    CAudioParam* bypass = param("p.bypass", 1, {1});
    write(bypass, 0, {0.25});
    auto filter = attachFilter(root, collector, kTagParamFilterBypassGroupSolo, "p.unbound-solo", "p.bypass");
    CAudioParam* solo = collector->findParam(S("p.unbound-solo"));
    solo->setValues(makeUpdate(CAudioParamFormat{1, 0, 0, 0}, 0, 0, {1}, true), nullptr, TValueCapture{});
    EXPECT_EQ(value(bypass), 0.25);
    // Binding the definition later is a write of the source like any other.
    infos.push_back(makeInfo("p.unbound-solo", 1, {1}));
    solo->setInfo(infos.back(), nullptr, TValueCapture{});
    EXPECT_EQ(value(bypass), 0.0);
}

TEST_F(ParamFilter, NamesAreBoundThroughRemapsAndDestructionDetaches) {
    CAudioParam* solo = param("p.real-solo", 1, {0});
    CAudioParam* bypass = param("p.bypass", 1, {1});
    collector->setRemap(S("p.solo"), S("p.real-solo"));
    auto filter = attachFilter(root, collector, kTagParamFilterBypassGroupSolo, "p.solo", "p.bypass");
    ASSERT_EQ(filter->srcParams[0], solo);
    EXPECT_EQ(solo->filters.size(), 1);
    write(solo, 0, {1});
    EXPECT_EQ(value(bypass), 0.0);

    filter.reset();
    EXPECT_EQ(solo->filters.size(), 0);
    write(solo, 0, {0});
    EXPECT_EQ(value(bypass), 0.0);
}

// The base filter: destinations rewritten element by element over the update's range.
class CDoublingFilter : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 1; }
    int32_t getRequiredDstCount() const override { return 2; }

protected:
    // Destination 0 gets twice the source; destination 1 keeps its own values.
    int32_t mapElement(TEntry* src, int32_t group, int32_t element, double* out) override {
        const CAudioParamStorage& s = *src[0].storage;
        out[0] = group < s.getGroupCount() && element < s.getElementCount(group)
                     ? 2 * s.getValues(group)[element]
                     : -1;
        return 1;
    }
};

TEST_F(ParamFilter, BaseFilterMapsElementsOverTheUpdatedRange) {
    CAudioParam* src = param("p.src", 1, {0, 0, 0, 0});
    CAudioParam* twice = param("p.twice", 1, {9, 8});
    CAudioParam* kept = param("p.kept", 1, {5, 6, 7});
    write(src, 0, {1, 2, 3, 4});
    CDoublingFilter filter;
    CArray<CString*> srcNames, dstNames;
    CString a("p.src"), b("p.twice"), c("p.kept");
    srcNames.add(a);
    dstNames.add(b);
    dstNames.add(c);
    ASSERT_EQ(errorText(filter.init(nullptr, collector, srcNames, dstNames)), "");
    filter.attach();
    EXPECT_EQ(groupValues(twice->liveStorage, 0), (std::vector<double>{2, 4, 6, 8}));
    // The whole-parameter priming extended the kept row by element 0's default.
    EXPECT_EQ(groupValues(kept->liveStorage, 0), (std::vector<double>{5, 6, 7, 5}));

    // Without the replace flag only the written elements are mapped.
    src->setValues(makeUpdate(src->liveStorage.format, 0, 1, {10}), nullptr, TValueCapture{});
    EXPECT_EQ(groupValues(twice->liveStorage, 0), (std::vector<double>{2, 20, 6, 8}));
    // A replacing write of one element covers every element the source holds after it.
    src->setValues(makeUpdate(src->liveStorage.format, 1, 0, {1, 2}, true), nullptr, TValueCapture{});
    EXPECT_EQ(groupValues(twice->liveStorage, 1), (std::vector<double>{2, 4}));
    EXPECT_EQ(groupValues(kept->liveStorage, 1), (std::vector<double>{5, 6}));
}

} // namespace
} // namespace qel::test
