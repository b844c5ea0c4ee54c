// Value lists: qel::CValueList ("ui:value-list-manual"), an ordered list of item texts that list
// views, selectors and control arrays show, and the process-wide texts of the list views.
//
// Every item exists twice: its entry (the whole text as built, "80%;0.8") and its title (the entry cut
// before the last occurrence of the separator "separator-char", of any length: "80%"). A rebuild
// (updateValues, also on the event "update-values" and on a new "max-capacity") puts the placeholder
// "---" ("add-empty-value") and the manual items (the list's own child paragraphs,
// "is-add-manual-items") first, then what buildValues adds, at most "max-capacity" of those; it posts
// "values-changed" only when a title or entry changed. setValues replaces the items as given and
// always posts. "value-list-ready" follows the first build.
//
// Two item texts are special in every list: the separator row "[IMG=is.button#HR:Action]" and any
// text that starts with "[N/A]"; neither can be selected.
//
// Threads: the list texts are made when the library loads and freed at unload, read-only between; a
// list object lives on the user-interface thread.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/SharedNames.h"

namespace qel {

inline constexpr const char* kTagValueListManual = "ui:value-list-manual";
inline constexpr const char* kTagTextViewParagraph = "ui:textview-p";
inline constexpr const char* kTagTextViewBreak = "ui:textview-br";
inline constexpr const char* kAttrAddEmptyValue = "add-empty-value";
inline constexpr const char* kAttrIsAddManualItems = "is-add-manual-items";
inline constexpr const char* kAttrSeparatorChar = "separator-char";
inline constexpr const char* kAttrMaxCapacity = "max-capacity";
inline constexpr const char* kAttrContent = "content";
inline constexpr const char* kEventUpdateValues = "update-values";
inline constexpr const char* kEventValueListReady = "value-list-ready";
inline constexpr const char* kTextPlaceholder = "---";
inline constexpr const char* kTextLineBreak = "[BR]";

// "[N/A]": an item text starting with it cannot be selected.
const CString& listTextNotAvailable();
// "[IMG=is.button#HR:Action]": the separator row.
const CString& listTextSeparator();

// Whether a list item with this text can be selected.
bool isSelectableItemText(const CString& text);

class CValueList : public CObject {
public:
    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] virtual CError* attrMaxCapacity(CAttrValue* value);
    [[nodiscard]] virtual CError* onUpdateValues();
    // Appends the items the class provides: here the manual items.
    [[nodiscard]] virtual CError* buildValues(CArray<CString*>& items);
    QEL_ATTR_BINDING(CValueList, attrMaxCapacity)
    QEL_EVENT_BINDING(CValueList, onUpdateValues)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CValueList(); }

    [[nodiscard]] CError* updateValues();
    [[nodiscard]] CError* setValues(const CArray<CString*>& items);
    // Appends the texts of an object's child paragraphs, one item per paragraph.
    static void addManualItems(CObject* object, CArray<CString*>& items);
    // With enabled false: "[N/A]" before a selectable text; else the text unchanged.
    static CString formatTitle(const CString& text, bool enabled);

    int32_t getItemCount() const { return titles.size(); }
    const CString& getTitle(int32_t i) const { return *titles[i]; }
    const CString& getEntry(int32_t i) const { return *entries[i]; }
    const CArray<CString*>& getTitles() const { return titles; }
    const CArray<CString*>& getEntries() const { return entries; }
    const CString& getSeparator() const { return separator; }
    int32_t getFixedItemCount() const { return fixedItemCount; }

protected:
    int32_t fixedItemCount = 0;
    bool addEmptyValue = false;
    bool addManual = false;
    int32_t maxCapacity = 0;
    CString separator;
    CArray<CString*> titles;
    CArray<CString*> entries;
};

// Creator table of the value lists.
extern const CCreatorEntry valueListCreatorTable[];

} // namespace qel
