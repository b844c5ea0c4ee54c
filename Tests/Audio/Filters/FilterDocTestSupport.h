// The fixture of the filter-generator tests: a shared object with the filter creators registered, into which
// small documents (or the product's shared document) are loaded.
#pragma once

#include "Audio/Filters/CAudioFilterCreators.h"
#include "Audio/Params/ParamsTestSupport.h"
#include "Support/Registration.h"

#include <string>

namespace qel::test {

class FilterDocTest : public SharedDocTest {
protected:
    void SetUp() override {
        SharedDocTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({audioFilterCreatorTable}), "");
    }
    // A fresh shared object for the next case of a table.
    void freshDocument() {
        TearDown();
        SetUp();
    }
    // Loads generators and arrays under "audio" and gives the messages of the error (empty on success).
    std::string loadAudio(const std::string& body) {
        CTemplateNode root;
        if (!parseXml("<document><core:object name=\"audio\">" + body + "</core:object></document>", root))
            return "XML error";
        return messages(shared->loadTemplateNode(root, true, false, false));
    }
};

} // namespace qel::test
