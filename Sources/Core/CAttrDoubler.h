// qel::CAttrDoubler ("core:attr-doubler"): copies its own "value" attribute into an attribute of one
// or more target objects whenever that value is set, so that a document can pass a computed size or
// state on to several views without code.
//
// Attributes: "target" (object paths separated by blanks, resolved from the doubler in init), "attr"
// (the attribute to set on each target) and "value" (the text to copy; its handler copies it).
// Before init has resolved the targets a "value" copies nothing. Targets are plain pointers that
// must outlive the doubler (in the product's documents they are its ancestors).
//
// Threads: the thread that owns the tree.
// Library: qel_core.
#pragma once

#include "Core/CObject.h"

namespace qel {

constexpr char kErrAttrDoublerNoTargets[] =
    "@qelstr_CAttrDoubler_init_NoTargets No target objects specified.";
constexpr char kErrAttrDoublerTargetNotFound[] =
    "@qelstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found.";

// Attributes of CAttrDoubler.
inline constexpr const char* kAttrDoublerTarget = "target";
inline constexpr const char* kAttrDoublerAttr = "attr";
inline constexpr const char* kAttrDoublerValue = "value";

class CAttrDoubler : public CObject {
public:
    CAttrDoubler() = default;
    ~CAttrDoubler() override = default;

    // Resolves the targets; the first path that names nothing fails (the targets found before it
    // stay, no attribute name is taken).
    [[nodiscard]] CError* init() override;
    // Handler of "value": sets the attribute on every target in order, with handlers run; the first
    // failing target ends the copy.
    [[nodiscard]] virtual CError* attrValue(CAttrValue* value);
    QEL_ATTR_BINDING(CAttrDoubler, attrValue)

    static void initClassInfo(CClassInfo* info);

    CArray<CObject*> targets;
    // A copy of "attr" taken at the end of init (a reference to the attribute's text would dangle
    // once "attr" is set again).
    CString attributeName;
};

CObject* createAttrDoubler();

} // namespace qel
