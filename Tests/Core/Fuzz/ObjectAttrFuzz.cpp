// Fuzzes attribute setting and paths, the object model's handling of document text: references in
// braces, links, schemes, numbered names and path syntax, on a small tree that also changes shape.
//
// Input: lines of "<object><operation><text>". <object> is a digit choosing one of the fixed objects
// (0 root, 1 panel, 2 panel.style, 3 panel.item, 4 panel.item.leaf, 5 shared.font); operations:
//   =name text   set an attribute now          ~name text   set it with the handler deferred
//   s text       attach to a scheme            f path       look a path up (findObject, getAbsolutePath)
//   c name       add a child                   d path       destroy the object a path names
//   r            toggle read-only              p            run the deferred handlers
// Every operation must end, and leave no dangling link behind.
#include "Core/CObject.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace qel;

namespace {

void drop(CError* error) {
    delete error;
}

void runPhases(CObject* object) {
    drop(object->init());
    drop(object->postInit());
    drop(object->initChilds());
}

CObject* addChild(CObject* parent, const char* name) {
    CObject* child = nullptr;
    drop(parent->addChild(&child, CString(kTagCoreObject), CString(name), true));
    if (child) runPhases(child);
    return child;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        drop(registerCreatorTable(coreCreatorTable));
        return true;
    }();
    (void)registered;

    CObject* shared = new CObject();
    CObject::setSharedObject(shared);
    shared->initRoot(nullptr);
    runPhases(shared);
    CObject* root = new CObject();
    root->initRoot(new CNotifyServer());
    runPhases(root);
    CObject* panel = addChild(root, "panel");
    CObject* style = addChild(panel, "style");
    CObject* item = addChild(panel, "item");
    CObject* leaf = addChild(item, "leaf");
    CObject* font = addChild(shared, "font");
    CObject* fixed[] = {root, panel, style, item, leaf, font};
    drop(panel->setAttribute(CString("title"), CString("Main"), true));
    drop(style->setAttribute(CString("shadow"), CString("on"), true));

    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (int lines = 0; at < input.size() && lines < 64; ++lines) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(at, end - at);
        at = end + 1;
        if (line.size() < 2 || line[0] < '0' || line[0] > '5') continue;
        CObject* object = fixed[line[0] - '0'];
        const std::string rest = line.substr(2);
        CString text;
        text.fromUTF8(rest.data(), int32_t(rest.size()));
        switch (line[1]) {
        case '=':
        case '~': {
            const int32_t blank = text.find(CString(" "));
            const CString name = blank < 0 ? text : text.mid(0, blank);
            const CString value = blank < 0 ? CString() : text.mid(blank + 1);
            drop(object->setAttribute(name, value, line[1] == '='));
            break;
        }
        case 's':
            drop(object->processSchemeAttribute(text, true));
            break;
        case 'f':
            object->findObject(text);
            object->getAbsolutePath(text);
            object->findObjectFullName(text);
            break;
        case 'c':
            addChild(object, rest.c_str());
            break;
        case 'd': {
            CObject* doomed = object->findObject(text);
            // The fixed objects and their ancestors stay.
            for (CObject* f : fixed)
                for (CObject* o = f; o && doomed; o = o->parent)
                    if (o == doomed) doomed = nullptr;
            if (doomed) doomed->destroy();
            break;
        }
        case 'r':
            object->readOnly ^= 1;
            break;
        case 'p':
            drop(object->runDeferredAttributeHandlers());
            break;
        default:
            break;
        }
    }

    root->destroy();
    CObject::setSharedObject(nullptr);
    shared->destroy();
    return 0;
}
