// A started product instance whose editor holds a root view "main" for the controls under test: the
// font objects', views', lists' and controls' creators are registered, with one table of the suite's
// own (its counting or stand-in classes).
#pragma once

#include "UI/CDynList.h"
#include "UI/CView.h"
#include "UI/CViewPopups.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UIProductSupport.h"

#include <string>

namespace qel::test {

// The suite's start: the image sets and fonts of the shared document are resource objects, so their
// creators come before the product instance is made.
class ControlsProductSuite : public UIProductTest {
protected:
    static void SetUpTestSuite() {
        const std::string error = registerCreatorTablesOnce({resourceObjectCreatorTable});
        if (!error.empty()) {
            startError = error;
            return;
        }
        UIProductTest::SetUpTestSuite();
    }
};

template <const CCreatorEntry* kSuiteTable> class ControlsProductTest : public ControlsProductSuite {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce(
                      {controlsCreatorTable, viewCreatorTable, dynListCreatorTable, kSuiteTable}),
                  "");
        UIProductTest::SetUp();
        main = dynamic_cast<CView*>(
            add(kTagView, "main", {{kAttrIsRootView, "true"}}, editor->findObject(S("ui"))));
        ASSERT_NE(main, nullptr);
    }

    CView* main = nullptr;
};

// A control that counts the popups it opens and keeps the last one's title and message.
template <class Control> class CPopupCounting : public Control {
public:
    CError* onPopupToggle(CEventParams* params) override {
        ++popups;
        if (const auto* node = params ? params->findC(kParamTitle) : nullptr)
            title = node->value.getString().toStdString();
        if (const auto* node = params ? params->findC(kParamTitleMessage) : nullptr)
            message = node->value.getString().toStdString();
        return nullptr;
    }
    static CObject* create() { return new CPopupCounting(); }
    int popups = 0;
    std::string title;
    std::string message;
};

} // namespace qel::test
