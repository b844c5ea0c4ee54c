// qel::CLastCheckDate ("ui:last-check-date"): a text view that remembers when the user last asked for
// the product's update-check page, and shows that date.
//
// Its event "check" (run by the update-check button's release, never at start-up or on a timer) hands
// "open-url" to its child URL opener ".url-opener" through the opener's event bridge, which opens the
// page in the user's browser; then it stores today's local date, "Jul 4, 2025" (month abbreviation, day
// without a leading zero, year), in the local application-data item "last-check-date" and shows it.
// The date is cut from the C library's ctime text ("Fri Jul  4 12:00:00 2025\n", split at blanks into
// exactly five parts; any other shape stores nothing). The text comes from ctimeSource, by default
// the local time through localtime_r and asctime_r; tests put a fixed text there.
//
// Shown text: "title" as found when the children were initialised is the template; every "%date%" in
// it is replaced by the stored date (the search goes on after each inserted date), and the result
// becomes "title". No stored date shows an empty text. A missing opener is logged by its reference, and
// the check still stores and shows the date.
//
// Threads: the user-interface thread.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CTextView.h"

namespace qel {

class CURLOpener;

inline constexpr const char* kTagLastCheckDate = "ui:last-check-date";

class CLastCheckDate : public CTextView {
public:
    static constexpr const char* kEventCheck = "check";
    static constexpr const char* kPathUrlOpener = ".url-opener";
    static constexpr const char* kItemLastCheckDate = "last-check-date";
    static constexpr const char* kDatePlaceholder = "%date%";

    CLastCheckDate() = default;

    // A zero-filled pool block made into a date link; null when the pool has none.
    static CObject* create();
    static void initClassInfo(CClassInfo* info);

    [[nodiscard]] CError* initChilds() override;
    // Opens the page through the opener, stores today's date and shows it.
    [[nodiscard]] virtual CError* onCheck();
    QEL_EVENT_BINDING(CLastCheckDate, onCheck)

    // Sets "title" from the template and the stored date.
    [[nodiscard]] CError* updateText();

    // The date of a ctime text ("Jul 4, 2025"), or empty when it does not split into five parts.
    static CString dateOfCtimeText(const CString& ctimeText);
    // The local time now as ctime text (localtime_r, asctime_r).
    static CString localCtimeText();
    // The template with every "%date%" replaced by date.
    static CString expandTemplate(const CString& templateText, const CString& date);

    CString storedDate;
    CString titleTemplate;
    CTarget<CURLOpener*> urlOpener;
    CString (*ctimeSource)() = &localCtimeText;
};

} // namespace qel
