// The lists' test world: the user-interface parameters' world (channel audio side, an editor tree
// with its audio client "client") with the dynamic lists and the controls registered, a "ui" object
// holding bridges under the names the audio lists use, and a dynamic list that counts its fills.
#pragma once

#include "UI/CDynListValueList.h"
#include "UI/CStateSwitch.h"
#include "UI/CValueListAudio.h"
#include "UI/ControlsCreators.h"
#include "UI/ValueTexts.h"
#include "UIParamTestSupport.h"

namespace qel::test {

inline constexpr const char* kTagCountingList = "test:counting-list";

// Three items "a", "b", "c" with the values 10, 11, 12; "b" is disabled.
class CCountingList : public CDynListObject {
public:
    void fillList(int32_t listId, CArray<CString*>& items) override {
        ++fills;
        for (int32_t i = 0; i < 3; ++i) {
            items.addCString(i == 0 ? "a" : i == 1 ? "b" : "c");
            CDynListItemInfo& info = itemState(listId, i);
            info.value = 10 + i;
            info.disabled = i == 1;
        }
    }
    static CObject* create() { return new CCountingList(); }
    int fills = 0;
};

inline std::vector<std::string> texts(const CArray<CString*>& items) {
    std::vector<std::string> out;
    for (const CString* t : items) out.push_back(t->toStdString());
    return out;
}

using Texts = std::vector<std::string>;
using Attrs = std::vector<std::pair<const char*, const char*>>;

class ListsTest : public UIParamTest {
protected:
    void SetUp() override {
        UIParamTest::SetUp();
        static const CCreatorEntry table[] = {
            {kTagCountingList, CCountingList::create, CObject::initClassInfo}, {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({dynListCreatorTable, controlsCreatorTable, table}), "");
        uiObject = add(ui->root, "core:object", "ui");
    }
    // A bridge "ui.<name>" on an audio-side parameter; the client's answers are run.
    CParamBridge* uiBridge(const char* name, const char* param) {
        auto* b = dynamic_cast<CParamBridge*>(
            add(uiObject, kTagParamBridge, name, {{kAttrInterfaceClient, "client"}, {kAttrParam, param}}));
        pump();
        return b;
    }
    // Loads a node tree under parent; the error text of the load.
    std::string load(CObject* parent, const CTemplateNode& node) {
        CObject* child = nullptr;
        if (CError* e = parent->addChild(&child, node.tag, node.name, true)) return errorText(e);
        return errorText(child->loadTemplateNode(node, true, false, false));
    }
    static CTemplateNode* child(CTemplateNode& parent, const char* tag, const char* name,
                                const Attrs& attrs = {}) {
        CTemplateNode* c = parent.addChild(S(tag), S(name));
        for (auto [k, v] : attrs) c->addAttribute(S(k), S(v));
        return c;
    }
    static Texts titles(CValueList* list) { return texts(list->getTitles()); }
    static Texts entries(CValueList* list) { return texts(list->getEntries()); }
    // An audio value list under the root with the client "client"; nullptr and the error when it fails.
    CValueListAudio* audioList(const char* name, Attrs attrs, std::string* error = nullptr) {
        attrs.push_back({kAttrInterfaceClient, "client"});
        return dynamic_cast<CValueListAudio*>(add(ui->root, kTagValueListAudio, name, attrs, error));
    }

    CObject* uiObject = nullptr;
};

} // namespace qel::test
