// Checks of a tag's registration: that its creator makes the class, that its class-info record holds
// the class's own rows (name, kind, whether the event takes parameters) over the base initialiser's
// rows, and that a failing operation comes back through its binding with exactly one more line, the
// location "<header>( n )" of the binding, and no text.
//
// Usage (after the tag's creator table is registered):
//     EXPECT_EQ(registrationProblems<CMyControl>("ui:my-control", CView::initClassInfo,
//                                                {{"my-attr", RowKind::attribute},
//                                                 {"my-event", RowKind::eventParams}}), "");
//     CAttrValue value;
//     const std::string direct = errorText(refusing->attrMy(&value));
//     EXPECT_EQ(bindingFailureProblem(callAttributeRow("ui:my-control", "my-attr", refusing, &value),
//                                     direct, "Sources/UI/Controls/CMyControl"), "");
//
// Each check answers "" when all is as described, else one line per problem.
//
// Threads: the test's main thread.
#pragma once

#include "Core/CClassInfo.h"
#include "Core/CObject.h"
#include "Support/ErrorText.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <typeinfo>

namespace qel::test {

enum class RowKind : uint8_t { attribute, event, eventParams };

// One row of a class-info record as a class declares it.
struct TClassRow {
    const char* name;
    RowKind kind;
};

namespace detail {

inline const char* rowKindName(RowKind kind) {
    switch (kind) {
    case RowKind::attribute:
        return "attribute";
    case RowKind::event:
        return "event";
    case RowKind::eventParams:
        return "event with parameters";
    }
    return "?";
}

// The kind of a name in a record, or false when the record lacks it (an attribute wins over an
// event of the same name, which a record never holds).
inline bool rowKindOf(const CClassInfo& info, const CString& name, RowKind* kind) {
    if (info.findAttribute(name)) {
        *kind = RowKind::attribute;
        return true;
    }
    const TEventEntry* entry = info.findEvent(name);
    if (!entry || (!entry->handler && !entry->handlerParams)) return false;
    *kind = entry->takesParams ? RowKind::eventParams : RowKind::event;
    return true;
}

// Whether two records bind a name to the same handler.
inline bool sameHandler(const CClassInfo& a, const CClassInfo& b, const CString& name) {
    if (TAttrHandler handler = a.findAttribute(name)) return handler == b.findAttribute(name);
    const TEventEntry* x = a.findEvent(name);
    const TEventEntry* y = b.findEvent(name);
    return x && y && x->handler == y->handler && x->handlerParams == y->handlerParams &&
           x->takesParams == y->takesParams;
}

inline bool isOwnRow(std::initializer_list<TClassRow> rows, const CString& name) {
    for (const TClassRow& row : rows)
        if (name == CString(row.name)) return true;
    return false;
}

} // namespace detail

// The problems of a tag's registration against the class T, the base initialiser whose rows the
// record starts from (null: none), and the class's own rows. Checked: the tag is registered; its
// creator makes an object whose dynamic type is T; every own row is there with its kind; every
// base row is there, with the base's handler unless an own row of that name replaces it (then with
// another handler); the record has no row beyond these.
template <class T>
std::string registrationProblems(const char* tag, void (*baseInit)(CClassInfo*),
                                 std::initializer_list<TClassRow> ownRows) {
    std::string problems;
    auto problem = [&problems](const std::string& line) { problems += line + "\n"; };
    const TCreatorRecord* record = findCreator(CString(tag));
    if (!record || !record->creator || !record->classInfo) {
        problem(std::string("tag ") + tag + " is not registered");
        return problems;
    }
    if (CObject* made = record->creator()) {
        if (typeid(*made) != typeid(T)) problem(std::string("creator of ") + tag + " makes another class");
        made->destroy();
    } else {
        problem(std::string("creator of ") + tag + " made nothing");
    }

    const CClassInfo& info = *record->classInfo;
    CClassInfo base;
    if (baseInit) baseInit(&base);
    for (const TClassRow& row : ownRows) {
        RowKind kind;
        if (!detail::rowKindOf(info, CString(row.name), &kind))
            problem(std::string("row ") + row.name + " is missing");
        else if (kind != row.kind)
            problem(std::string("row ") + row.name + " is an " + detail::rowKindName(kind) + ", not an " +
                    detail::rowKindName(row.kind));
        else if (detail::rowKindOf(base, CString(row.name), &kind) &&
                 detail::sameHandler(base, info, CString(row.name)))
            problem(std::string("row ") + row.name + " keeps the base handler");
    }
    auto checkBase = [&](const CString& name) {
        if (detail::isOwnRow(ownRows, name)) return;
        if (!detail::sameHandler(base, info, name))
            problem("base row " + name.toStdString() + " is missing or bound elsewhere");
    };
    for (auto it = base.attrTable.begin(); it != base.attrTable.end(); ++it) checkBase(it->key);
    for (auto it = base.eventTable.begin(); it != base.eventTable.end(); ++it) checkBase(it->key);
    auto checkExtra = [&](const CString& name) {
        RowKind kind;
        if (!detail::isOwnRow(ownRows, name) && !detail::rowKindOf(base, name, &kind))
            problem("row " + name.toStdString() + " is neither the base's nor the class's own");
    };
    for (auto it = info.attrTable.begin(); it != info.attrTable.end(); ++it) checkExtra(it->key);
    for (auto it = info.eventTable.begin(); it != info.eventTable.end(); ++it) checkExtra(it->key);
    return problems;
}

// Runs the handler of a tag's attribute row on object with value; a missing row gives null.
inline CError* callAttributeRow(const char* tag, const char* name, CObject* object, CAttrValue* value) {
    const TCreatorRecord* record = findCreator(CString(tag));
    TAttrHandler handler =
        record && record->classInfo ? record->classInfo->findAttribute(CString(name)) : nullptr;
    return handler ? handler(object, value) : nullptr;
}

// Runs the handler of a tag's event row on object (params go to an event that takes them).
inline CError* callEventRow(const char* tag, const char* name, CObject* object, CEventParams* params) {
    const TCreatorRecord* record = findCreator(CString(tag));
    const TEventEntry* entry =
        record && record->classInfo ? record->classInfo->findEvent(CString(name)) : nullptr;
    if (!entry) return nullptr;
    if (entry->takesParams) return entry->handlerParams ? entry->handlerParams(object, params) : nullptr;
    return entry->handler ? entry->handler(object) : nullptr;
}

// The problem of an error that came through a binding (consumed), given the text of the operation's
// own error (errorText of a direct call): it must be that text followed by one line
// "<header>( n )", n the binding's line (any positive line when line is 0).
inline std::string bindingFailureProblem(CError* viaBinding, const std::string& directText,
                                         const char* header, int32_t line = 0) {
    const std::string text = errorText(viaBinding);
    if (directText.empty()) return "the operation itself did not fail\n";
    if (text.empty()) return "the binding answered success\n";
    if (text.compare(0, directText.size(), directText) != 0)
        return "the binding's error does not begin with the operation's:\n" + text;
    std::string added = text.substr(directText.size());
    const std::string prefix = std::string(header) + "( ";
    const std::string suffix = " )\n";
    if (added.size() <= prefix.size() + suffix.size() || added.compare(0, prefix.size(), prefix) != 0 ||
        added.compare(added.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "the binding added \"" + added + "\", not one line \"" + prefix + "n )\"\n";
    const std::string number = added.substr(prefix.size(), added.size() - prefix.size() - suffix.size());
    if (number.find_first_not_of("0123456789") != std::string::npos || number.front() == '0')
        return "the binding's line \"" + added + "\" carries no line number\n";
    if (line > 0 && number != std::to_string(line))
        return "the binding's line is " + number + ", not " + std::to_string(line) + "\n";
    return "";
}

} // namespace qel::test
