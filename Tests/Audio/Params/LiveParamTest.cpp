// Live parameter values: writes with gap fill, the audio-side queue and its hand-over, listeners.
#include <gtest/gtest.h>

#include "LiveParamTestSupport.h"

namespace qel::test {
namespace {

class LiveParam : public LiveParamTest {};

TEST_F(LiveParam, GapWriteReachesEverySideAsOneUpdateFromTheStoredEnd) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0.5, 0.25, 0.125});
    const CAudioParamFormat format = p->liveStorage.format;
    p->setValues(makeUpdate(format, 0, 0, {1.0, 2.0}, true), nullptr, TValueCapture{});
    collector->processUpdates();
    TBinding b;
    bind(p, b);

    // Elements 5 and 6 into a group of 2: elements 2 to 4 take their defaults (4 falls back to 0's).
    p->setValues(makeUpdate(format, 0, 5, {7.0, 8.0}), nullptr, TValueCapture{});
    const std::vector<double> expected{1.0, 2.0, 0.125, 0.5, 0.5, 7.0, 8.0};
    EXPECT_EQ(groupValues(p->liveStorage, 0), expected);
    const auto records = pendingRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (TRecord{0, 2, 5, false, {0.125, 0.5, 0.5, 7.0, 8.0}}));
    EXPECT_EQ(groupValues(*b.storage, 0), expected);
    EXPECT_EQ(b.changed, 1);
    EXPECT_EQ(collector->openBrackets(), 0);
}

} // namespace
} // namespace qel::test
