/*
 * Builds a list of texts and announces it when it differs from the last one. updateValues gathers
 * the fixed items, lets buildValues add its own, caps them, cuts titles from entries, and stores
 * both arrays before it posts, so listeners read the new state. The first build waits for
 * initChilds, because manual items come from child paragraphs. The shared special texts hang on a
 * pointer filled by a load step, which must run before any text is tested.
 */
#include "UI/CValueList.h"

#include "Core/CStartup.h"

namespace qel {

namespace {

struct CListTexts {
    CString notAvailable{"[N/A]"};
    CString separator{"[IMG=is.button#HR:Action]"};
};
CListTexts* gListTexts = nullptr;

} // namespace

QEL_LOAD_OBJECT(listTextsAction, kStepListTexts, gListTexts);

const CString& listTextNotAvailable() {
    return gListTexts->notAvailable;
}

const CString& listTextSeparator() {
    return gListTexts->separator;
}

// The separator must match whole, the other text only as a prefix: "[N/A] Main" is refused, and so
// is "[N/A]" alone; an empty text passes.
bool isSelectableItemText(const CString& text) {
    const CString& prefix = listTextNotAvailable();
    return !(text == listTextSeparator()) && !(text.mid(0, prefix.length()) == prefix);
}

} // namespace qel

namespace qel {

namespace {

// Visits the children of object, collecting paragraph texts; a rest in the buffer becomes an item.
void collectParagraphs(CObject* object, CArray<CString*>& items) {
    // Text before a paragraph joins that paragraph's own: content "A", a break, then a paragraph
    // "B" give one item "A[BR]B". The paragraph's children are collected afterwards with a buffer
    // of their own.
    CString buffer;
    for (CObject* child : object->children) {
        if (child->tag == kTagContent) {
            buffer += child->getAttrString(kAttrValue);
        } else if (child->tag == kTagTextViewBreak) {
            buffer += kTextLineBreak;
        } else if (child->tag == kTagTextViewParagraph) {
            buffer += child->getAttrString(kAttrContent);
            if (!buffer.isEmpty()) {
                items.add(buffer);
                buffer = CString();
            }
            collectParagraphs(child, items);
        }
    }
    if (!buffer.isEmpty()) items.add(buffer);
}

bool sameTexts(const CArray<CString*>& a, const CArray<CString*>& b) {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (*a[i] != *b[i]) return false;
    return true;
}

} // namespace

// A paragraph element of a list's or a text view's document is a plain object that holds its text.
const CCreatorEntry valueListCreatorTable[] = {
    {kTagValueListManual, CValueList::create, CValueList::initClassInfo},
    {kTagTextViewParagraph, createPlainObject, CObject::initClassInfo},
    {"", nullptr, nullptr}};

void CValueList::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrMaxCapacity, attrMaxCapacity_binding);
    info->bindEvent(kEventUpdateValues, onUpdateValues_binding);
}

CError* CValueList::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    addEmptyValue = getAttrBool(kAttrAddEmptyValue);
    addManual = getAttrBool(kAttrIsAddManualItems);
    separator = getAttrString(kAttrSeparatorChar);
    return nullptr;
}

CError* CValueList::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    QEL_TRY_IN(getFullName(), updateValues());
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventValueListReady), false));
    return nullptr;
}

CError* CValueList::attrMaxCapacity(CAttrValue* value) {
    // No value gives 0, and updateValues takes 0 or less as no limit.
    const int32_t capacity = value ? value->getInt() : 0;
    if (capacity == maxCapacity) return nullptr;
    maxCapacity = capacity;
    // Before the children exist the first build follows in initChilds.
    if (state < stateInitChilds) return nullptr;
    QEL_TRY_IN(getFullName(), updateValues());
    return nullptr;
}

CError* CValueList::onUpdateValues() {
    QEL_TRY_IN(getFullName(), updateValues());
    return nullptr;
}

CError* CValueList::buildValues(CArray<CString*>& items) {
    addManualItems(this, items);
    return nullptr;
}

void CValueList::addManualItems(CObject* object, CArray<CString*>& items) {
    collectParagraphs(object, items);
}

CString CValueList::formatTitle(const CString& text, bool enabled) {
    // Text that is already unselectable gets no second prefix.
    if (enabled || !isSelectableItemText(text)) return text;
    return listTextNotAvailable() + text;
}

CError* CValueList::updateValues() {
    CArray<CString*> items;
    if (addEmptyValue) items.addCString(kTextPlaceholder);
    if (addManual) addManualItems(this, items);
    // Counted before buildValues, so that the cap spares the fixed items: capacity 3 with one
    // placeholder keeps up to 4.
    fixedItemCount = items.size();
    QEL_TRY_IN(getFullName(), buildValues(items));
    if (maxCapacity > 0 && items.size() > maxCapacity + fixedItemCount)
        items.setCount(maxCapacity + fixedItemCount);
    CArray<CString*> newEntries(items);
    if (!separator.isEmpty()) {
        for (CString* item : items) {
            // Cuts at the last separator: "a;b;1" with ";" gives the title "a;b"; without one the
            // title is the whole entry.
            const int32_t at = item->findLast(separator);
            if (at >= 0) *item = item->mid(0, at);
        }
    }
    // Entries are compared too: "80%;0.8" turning into "80%;0.9" keeps its title but must still be
    // announced.
    if (sameTexts(items, titles) && sameTexts(newEntries, entries)) return nullptr;
    titles = items;
    entries = newEntries;
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventValuesChanged), false));
    return nullptr;
}

CError* CValueList::setValues(const CArray<CString*>& items) {
    titles = items;
    entries = items;
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventValuesChanged), false));
    return nullptr;
}

} // namespace qel
