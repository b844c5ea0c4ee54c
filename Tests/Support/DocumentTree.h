// A product document ("SharedData.xml", the expanded "UserInterface.xml") read as a plain tree for
// consistency checks, beside the object model: elements with their tag, name, attributes and children, each
// named element found by its dotted object path, and the name rules the framework applies to the paths the
// documents hold.
//
// Paths: a named element's path is its parent's path, ".", its name (a top-level element: its name);
// an unnamed element stands for its parent (the body of a run-time template, "content" children), so
// the objects of the "plugin" template are found as "plugin.param-collector". References:
// "shared::a.b" is the element "a.b"; an instance name ("plugin.modMain.x") is turned into the
// definition it is made from by the documents' "def-name-remap" pairs ("plugin=audio"), as the
// registries do; a remap name is resolved against its process's path as the process graph does.
//
// Checks are rows of a table (TDocumentCheck): a name and a function that adds one line per problem.
// runDocumentChecks runs every row, so one test covers every definition of a document, and the same
// shape runs over another document (or two together, "UserInterface.xml" naming the parameters and
// image sets of "SharedData.xml") as it grows.
//
// Usage:
//     TDocument doc;
//     ASSERT_EQ(doc.parse(readFile(QEL_PRODUCT_DIR "/SharedData.xml")), "");
//     const TDocumentCheck<TDocument> kChecks[] = {{"what holds", checkWhatHolds}};
//     runDocumentChecks(doc, kChecks);
#pragma once

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

constexpr char kAttrName[] = "name";
constexpr char kAttrDefNameRemap[] = "def-name-remap";
constexpr char kSharedPrefix[] = "shared::";

struct TDocNode {
    std::string tag;
    std::string name;
    std::string path;
    std::map<std::string, std::string> attrs;
    std::vector<std::unique_ptr<TDocNode>> children;
    const TDocNode* parent = nullptr;

    bool has(const std::string& key) const { return attrs.count(key) != 0; }
    // The attribute's text, empty when absent.
    std::string get(const std::string& key) const {
        auto it = attrs.find(key);
        return it == attrs.end() ? std::string() : it->second;
    }
    // The nearest enclosing element with a name (the object an unnamed element stands for).
    const TDocNode* owner() const {
        const TDocNode* n = parent;
        while (n && n->name.empty() && n->parent) n = n->parent;
        return n;
    }
};

class TDocument {
public:
    // Reads the document; the XML parser's message when it is not well-formed, else empty.
    std::string parse(const std::string& xml) {
        struct State {
            TDocument* doc;
            std::vector<TDocNode*> stack;
        } st{this, {&root}};
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetUserData(p, &st);
        XML_SetElementHandler(
            p,
            [](void* user, const XML_Char* tag, const XML_Char** attrs) {
                auto& s = *static_cast<State*>(user);
                TDocNode* parent = s.stack.back();
                auto node = std::make_unique<TDocNode>();
                node->tag = tag;
                node->parent = parent;
                for (int i = 0; attrs[i]; i += 2) node->attrs[attrs[i]] = attrs[i + 1];
                node->name = node->get(kAttrName);
                // The document element is the root itself.
                if (s.stack.size() == 1 && parent->tag.empty()) {
                    parent->tag = tag;
                    s.stack.push_back(parent);
                    return;
                }
                if (node->name.empty())
                    node->path = parent->path;
                else
                    node->path = parent->path.empty() ? node->name : parent->path + "." + node->name;
                TDocNode* raw = node.get();
                parent->children.push_back(std::move(node));
                if (!raw->name.empty()) s.doc->byPath.emplace(raw->path, raw); // the first of a name
                s.stack.push_back(raw);
            },
            [](void* user, const XML_Char*) { static_cast<State*>(user)->stack.pop_back(); });
        const bool ok = XML_Parse(p, xml.data(), int(xml.size()), XML_TRUE) == XML_STATUS_OK;
        std::string error;
        if (!ok)
            error = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(p));
        XML_ParserFree(p);
        visit([this](const TDocNode& n) {
            for (const auto& [from, to] : pairsOf(n.get(kAttrDefNameRemap)))
                defNameRemaps.emplace_back(from, to);
        });
        return error;
    }

    const TDocNode* find(const std::string& path) const {
        auto it = byPath.find(path);
        return it == byPath.end() ? nullptr : it->second;
    }
    // The element a "shared::" reference names; null when the text is no such reference or names nothing.
    const TDocNode* findShared(const std::string& ref) const {
        const std::string prefix = kSharedPrefix;
        return ref.compare(0, prefix.size(), prefix) == 0 ? find(ref.substr(prefix.size())) : nullptr;
    }
    // The definition an instance name is made from: the first "def-name-remap" pair whose prefix the
    // name begins with replaces that prefix; a name no pair matches stands for itself.
    std::string definitionOf(const std::string& instanceName) const {
        for (const auto& [from, to] : defNameRemaps) {
            const bool prefix = instanceName.compare(0, from.size(), from) == 0 &&
                                (instanceName.size() == from.size() || instanceName[from.size()] == '.');
            if (prefix) return to + instanceName.substr(from.size());
        }
        return instanceName;
    }

    // Every element below the document element, parents before children.
    void visit(const std::function<void(const TDocNode&)>& f) const { visitBelow(root, f); }

    // "a=b c=d" (blank-separated pairs, as "def-name-remap" writes them).
    static std::vector<std::pair<std::string, std::string>> pairsOf(const std::string& text) {
        std::vector<std::pair<std::string, std::string>> out;
        size_t i = 0;
        while (i < text.size()) {
            const size_t end = std::min(text.find(' ', i), text.size());
            const std::string item = text.substr(i, end - i);
            const size_t eq = item.find('=');
            if (eq != std::string::npos) out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
            i = end + 1;
        }
        return out;
    }

    TDocNode root;

private:
    static void visitBelow(const TDocNode& n, const std::function<void(const TDocNode&)>& f) {
        for (const auto& c : n.children) {
            f(*c);
            visitBelow(*c, f);
        }
    }

    std::map<std::string, const TDocNode*> byPath;
    std::vector<std::pair<std::string, std::string>> defNameRemaps;
};

// Problems found by a check, one text each (the element's path first).
using TProblems = std::vector<std::string>;

// One row of a check table over TDocs, whatever a check needs: one document, or a document with its
// object model, or two documents that name each other's elements.
template <class TDocs> struct TDocumentCheck {
    const char* what;
    void (*run)(const TDocs& docs, TProblems& problems);
};

// Runs every check of the table; each problem is one failure under its check's name.
template <class TDocs, size_t N>
void runDocumentChecks(const TDocs& docs, const TDocumentCheck<TDocs> (&checks)[N]) {
    for (const TDocumentCheck<TDocs>& check : checks) {
        SCOPED_TRACE(check.what);
        TProblems problems;
        check.run(docs, problems);
        for (const std::string& p : problems) ADD_FAILURE() << p;
    }
}

} // namespace qel::test
