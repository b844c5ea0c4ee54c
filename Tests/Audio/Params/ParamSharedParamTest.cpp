// Shared parameters: a parameter kept in step with an application-data entry, so that a value written
// in one instance reaches every other instance through the store, and nothing is echoed back.
#include "ParamSharedParamTestSupport.h"

#include <gtest/gtest.h>

namespace qel::test {
namespace {

TEST_F(SharedParam, MissingEntryGivesTheDefaultTextAndStoreChangesArriveWithoutEcho) {
    CAudioParam* p = timeParam(collector, "plugin.modMain.meter-rmstime", 2);
    write(p, 40);
    collector->addSharedParam(S("plugin.modMain.meter-rmstime"), store.get(), S("integration-time"));
    EXPECT_EQ(p->getValue(0, 0), 2.0); // the default's text "2.0" read back
    CEntryWatch watch;
    const CString entry("integration-time");
    watch.setStore(store.get(), entry);

    struct Notice : CUpdateListener {
        void onUpdate(const void* message) override {
            sources.push_back(static_cast<const TParamChangeNotice*>(message)->source);
        }
        std::vector<const void*> sources;
    } notices;
    notices.setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(p)));

    // Another sender writes the entry: group 0 follows, and the store hears nothing back.
    store->writeString(entry, S("12.5"), this);
    EXPECT_EQ(p->getValue(0, 0), 12.5);
    EXPECT_EQ(p->liveStorage.getElementCount(0), 1);
    EXPECT_EQ(watch.writes, 1);
    ASSERT_EQ(notices.sources.size(), 1u);
    EXPECT_NE(notices.sources[0], nullptr); // the shared parameter marks its write
    EXPECT_NE(notices.sources[0], static_cast<const void*>(this));

    // Text the converter cannot read keeps the value.
    store->writeString(entry, S("soon"), this);
    EXPECT_EQ(p->getValue(0, 0), 12.5);
    notices.detach();
}

TEST_F(SharedParam, ValueWrittenInOneInstanceReachesTheOtherOnce) {
    CAudioParam* first = timeParam(collector, "plugin.modMain.meter-peaktime", 1000);
    CAudioParam* other = timeParam(second, "plugin.modMain.meter-peaktime", 1000);
    collector->addSharedParam(S("plugin.modMain.meter-peaktime"), store.get(), S("peak-level-hold-time"));
    second->addSharedParam(S("plugin.modMain.meter-peaktime"), store.get(), S("peak-level-hold-time"));
    CEntryWatch watch;
    const CString entry("peak-level-hold-time");
    watch.setStore(store.get(), entry);

    write(first, 250);
    EXPECT_EQ(store->readString(entry, CString()).toStdString(), "250.0");
    EXPECT_EQ(other->getValue(0, 0), 250.0);
    EXPECT_EQ(watch.writes, 1); // the second instance did not write its copy back
    EXPECT_EQ(collector->openBrackets() + second->openBrackets(), 0);

    write(other, 500);
    EXPECT_EQ(first->getValue(0, 0), 500.0);
    EXPECT_EQ(watch.writes, 2);
}

TEST_F(SharedParam, StringParametersShareTheirText) {
    CAudioParam* first = textParam(collector, "plugin.modMain.uicolor-params.mode-name", "Default");
    CAudioParam* other = textParam(second, "plugin.modMain.uicolor-params.mode-name", "Default");
    store->writeString(S("uicolor-name"), S("Night"), nullptr);
    collector->addSharedParam(S("plugin.modMain.uicolor-params.mode-name"), store.get(), S("uicolor-name"));
    second->addSharedParam(S("plugin.modMain.uicolor-params.mode-name"), store.get(), S("uicolor-name"));
    EXPECT_EQ(first->getText(0, 0).toStdString(), "Night");

    first->setText(0, 0, S("Paper"), nullptr, nullptr, TValueCapture{});
    EXPECT_EQ(other->getText(0, 0).toStdString(), "Paper");
    EXPECT_EQ(store->readString(S("uicolor-name"), CString()).toStdString(), "Paper");
}

} // namespace
} // namespace qel::test
