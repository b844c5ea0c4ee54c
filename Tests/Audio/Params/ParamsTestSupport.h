// Helpers of the parameter tests: the product's shared document loaded into a shared object (the
// readable source read with expat into template nodes and loaded with the object model's phases)
// and byte records.
#pragma once

#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CXMLTemplate.h"
#include "Support/ErrorText.h"
#include "Support/Registration.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

// The message lines of an error, without its location lines.
inline std::string messages(CError* error) {
    std::istringstream in(errorText(error));
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("( ") == std::string::npos) out += line + "\n";
    return out;
}

inline void registerParamCreators() {
    EXPECT_EQ(
        registerCreatorTablesOnce({coreCreatorTable, audioParamCreatorTable, audioLiveParamCreatorTable}),
        "");
}

// Reads XML source into a template node tree (the document element's children become the root's);
// a "template" element becomes a nested run-time template whose body is its one child element.
inline bool parseXml(const std::string& xml, CTemplateNode& root) {
    struct State {
        std::vector<CTemplateNode*> stack;
    } st;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &st);
    XML_SetElementHandler(
        p,
        [](void* user, const XML_Char* tag, const XML_Char** attrs) {
            auto& s = *static_cast<State*>(user);
            CTemplateNode* node = s.stack.back();
            CString name;
            for (int i = 0; attrs[i]; i += 2)
                if (std::string(attrs[i]) == "name") name = attrs[i + 1];
            if (node->nestedTemplate) {
                // The body of a run-time template: its root element.
                node->nestedTemplate->rootTag = tag;
                node = &node->nestedTemplate->root;
                node->tag = tag;
            } else if (std::string(tag) == kTagTemplate) {
                auto* record = new CXMLTemplate(CString());
                node = node->addTemplate(name, record);
                record->release();
                s.stack.push_back(node);
                return;
            } else if (s.stack.size() > 1 || !node->tag.isEmpty()) {
                node = node->addChild(CString(tag), name);
            } else {
                node->tag = "core:object";
            }
            for (int i = 0; attrs[i]; i += 2)
                if (std::string(attrs[i]) != "name")
                    node->addAttribute(CString(attrs[i]), CString(attrs[i + 1]));
            s.stack.push_back(node);
        },
        [](void* user, const XML_Char*) { static_cast<State*>(user)->stack.pop_back(); });
    st.stack.push_back(&root);
    const bool ok = XML_Parse(p, xml.data(), int(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A shared object holding a document (the product's shared document by default).
class SharedDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerParamCreators();
        shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
    }
    void TearDown() override {
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }
    std::string load(const std::string& xml) {
        CTemplateNode root;
        if (!parseXml(xml, root)) return "XML error";
        return errorText(shared->loadTemplateNode(root, true, false, false));
    }
    std::string loadProduct() { return load(readFile(QEL_PRODUCT_DIR "/SharedData.xml")); }
    template <class T> T* find(const char* path) {
        return dynamic_cast<T*>(shared->findObject(CString(path)));
    }
    // A child of the tag under the name, with its attributes set, initialised.
    CObject* addChild(CObject* parent, const char* name, const char* tag,
                      std::vector<std::pair<const char*, const char*>> attrs = {}) {
        CObject* child = nullptr;
        EXPECT_EQ(errorText(parent->addChild(&child, CString(tag), CString(name), true)), "");
        for (auto [key, value] : attrs)
            EXPECT_EQ(errorText(child->setAttribute(CString(key), CString(value), false)), "");
        EXPECT_EQ(errorText(child->init()), "");
        return child;
    }

    CObject* shared = nullptr;
};

// The bytes written by a writer function.
template <class F> std::vector<uint8_t> bytesOf(F write) {
    CWriteSeqBuffer out;
    EXPECT_EQ(errorText(write(out)), "");
    CArray<uint8_t> data;
    out.getData(data);
    return std::vector<uint8_t>(data.data, data.data + data.size());
}

// Little-endian builder of expected records.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& putU32(uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    Bytes& f64(double d) {
        uint64_t x;
        std::memcpy(&x, &d, 8);
        for (int i = 0; i < 8; ++i) v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    Bytes& str(const std::string& s) {
        putU32(uint32_t(s.size()));
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
};

} // namespace qel::test
