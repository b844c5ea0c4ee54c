// Class-info records and the creator registry.
//
// Every class whose objects can appear in a document is registered under a tag ("ui:knob",
// "core:object", "font"): the tag joins a creator, which makes a new unattached object of the class,
// and a class-info record, which binds the attribute and event names the class understands to
// handler functions. Records are filled by a chain of initialisers from the base class down
// (CObject::initClassInfo first); a derived class overrides a base binding by binding the same name.
//
// A handler is a small function that forwards to exactly one virtual operation of the class and
// wraps that operation's error with the declaring header's source path and line. The
// QEL_ATTR_BINDING / QEL_EVENT_BINDING macros, written in the class body next to the operation,
// generate it.
//
// Threads: the registry and the records are written only during start-up, before other framework
// threads exist, and read without locks afterwards.
// Library: qel_core.
#pragma once

#include "Core/CAttrValue.h"
#include "Core/CError.h"

namespace qel {

using TEventHandler = CError* (*)(CObject* object);
using TEventHandlerParams = CError* (*)(CObject* object, CEventParams* params);

// One event of a class: exactly one handler is set; takesParams tells which.
struct TEventEntry {
    TEventHandler handler = nullptr;
    TEventHandlerParams handlerParams = nullptr;
    uint8_t takesParams = 0;
};

class CClassInfo {
public:
    static void* operator new(std::size_t n) { return poolAlloc(n); }
    static void operator delete(void* p) {
        if (p) poolFree(p);
    }

    // The entry of a name, inserted empty when the name is new; the caller stores into it.
    TAttrHandler* findOrAddAttribute(const CString& name) { return &attrTable.findOrInsert(name)->value; }
    TEventEntry* findOrAddEvent(const CString& name) { return &eventTable.findOrInsert(name)->value; }

    void bindAttribute(const char* name, TAttrHandler handler) {
        *findOrAddAttribute(CString(name)) = handler;
    }
    void bindEvent(const char* name, TEventHandler handler) {
        *findOrAddEvent(CString(name)) = {handler, nullptr, 0};
    }
    void bindEvent(const char* name, TEventHandlerParams handler) {
        *findOrAddEvent(CString(name)) = {nullptr, handler, 1};
    }

    // The bound handler of a name, or null.
    TAttrHandler findAttribute(const CString& name) const;
    const TEventEntry* findEvent(const CString& name) const;

    CTreeMap<CString, TAttrHandler> attrTable;
    CTreeMap<CString, TEventEntry> eventTable;
};

// One entry of a creator table; a table ends with an entry whose creator is null.
struct CCreatorEntry {
    const char* tag;
    CObject* (*creator)();
    void (*initClassInfo)(CClassInfo* info);
};

// What the registry knows of one tag.
struct TCreatorRecord {
    CObject* (*creator)() = nullptr;
    CClassInfo* classInfo = nullptr;
};

// Registers every entry of one table in order: a new record per entry (kept in the record list
// whatever happens), filled by the entry's initialiser, then CObject::registerCreator. The first
// error stops the table and is returned wrapped.
[[nodiscard]] CError* registerCreatorTable(const CCreatorEntry* table);

// The registration of a tag, or null when the tag is not registered.
const TCreatorRecord* findCreator(const CString& tag);

// The record of objects not made by a registered creator (roots, plain objects of unregistered
// tags); it binds "release-child-bridged" only.
CClassInfo* defaultClassInfo();

} // namespace qel

// Generates, inside the body of Class, the attribute handler `attrMethod_binding` that forwards to
// the virtual operation `CError* attrMethod(CAttrValue*)` and wraps its error with this header's path
// and line.
#define QEL_ATTR_BINDING(Class, Method)                                                                      \
    static ::qel::CError* Method##_binding(::qel::CObject* object, ::qel::CAttrValue* value) {               \
        if (::qel::CError* error = static_cast<Class*>(object)->Method(value))                               \
            return ::qel::wrapAt(error, QEL_HERE);                                                           \
        return nullptr;                                                                                      \
    }

// The same for an event handler that takes the parameter map.
#define QEL_EVENT_BINDING_PARAMS(Class, Method)                                                              \
    static ::qel::CError* Method##_binding(::qel::CObject* object, ::qel::CEventParams* params) {            \
        if (::qel::CError* error = static_cast<Class*>(object)->Method(params))                              \
            return ::qel::wrapAt(error, QEL_HERE);                                                           \
        return nullptr;                                                                                      \
    }

// The same for an event handler without parameters.
#define QEL_EVENT_BINDING(Class, Method)                                                                     \
    static ::qel::CError* Method##_binding(::qel::CObject* object) {                                         \
        if (::qel::CError* error = static_cast<Class*>(object)->Method())                                    \
            return ::qel::wrapAt(error, QEL_HERE);                                                           \
        return nullptr;                                                                                      \
    }
