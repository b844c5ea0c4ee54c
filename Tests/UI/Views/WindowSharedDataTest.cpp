// The window shared data: made from its tag in a document, found by the path the views use, frame time.
#include "UI/CWindowSharedData.h"
#include "ViewTestSupport.h"

namespace qel::test {
namespace {

class WindowSharedData : public ViewTreeTest {
protected:
    void SetUp() override {
        ViewTreeTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({coreCreatorTable, windowSharedDataCreatorTable}), "");
    }
};

TEST_F(WindowSharedData, DocumentMakesItAtTheViewsPathWithFrameTimeZero) {
    ASSERT_EQ(load(R"(<doc><core:object name="ui">
        <ui:window-shared-data name="window-shared-data"/></core:object></doc>)"),
              "");
    CWindowSharedData* data = nullptr;
    ASSERT_EQ(errorText(root->findObjectChecked(data, S(kWindowSharedDataPath))), "");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getFrameTime(), 0.0);
    data->setFrameTime(12.5);
    EXPECT_EQ(data->getFrameTime(), 12.5);
    // Another class at that path is refused.
    root->findObject(S("ui"))->destroy();
    ASSERT_EQ(
        load(R"(<doc><core:object name="ui"><core:object name="window-shared-data"/></core:object></doc>)"),
        "");
    data = nullptr;
    EXPECT_NE(errorText(root->findObjectChecked(data, S(kWindowSharedDataPath))), "");
}

} // namespace
} // namespace qel::test
