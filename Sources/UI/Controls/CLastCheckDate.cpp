/*
 * Keeps a date string in local application data and shows it through a title template. initChilds
 * loads the template and the stored date, onCheck replaces the date, and both finish in
 * updateText, which writes the visible title from those two fields.
 */
#include "UI/Controls/CLastCheckDate.h"

#include "Core/CAppData.h"
#include "Core/CClassInfo.h"
#include "UI/CURLOpener.h"
#include "UI/Controls/ControlCreation.h"

#include <ctime>

namespace qel {

namespace {

// asctime_r writes at most 26 bytes for four-digit years; room for longer ones.
constexpr size_t kCtimeBufferBytes = 64;
// The parts are weekday, month, day, time and year; the weekday and time are not used.
constexpr int32_t kCtimePartCount = 5;
constexpr int32_t kPartMonth = 1, kPartDay = 2, kPartYear = 4;

} // namespace

CObject* CLastCheckDate::create() {
    return createZeroFilled<CLastCheckDate>();
}

void CLastCheckDate::initClassInfo(CClassInfo* info) {
    CTextView::initClassInfo(info);
    info->bindEvent(kEventCheck, &onCheck_binding);
}

CError* CLastCheckDate::initChilds() {
    QEL_TRY_IN(getFullName(), CTextView::initChilds());
    urlOpener.init(this, CString(kPathUrlOpener), CString(), nullptr, CString());
    urlOpener.required = true;
    // The template must be read before updateText runs, because that overwrites the same attribute
    // with the expanded text.
    titleTemplate = getAttrString(kAttrTitle);
    storedDate = appDataLocal()->readString(CString(kItemLastCheckDate), CString());
    QEL_TRY_IN(getFullName(), updateText());
    return nullptr;
}

CString CLastCheckDate::expandTemplate(const CString& templateText, const CString& date) {
    const CString placeholder(kDatePlaceholder);
    CString out = templateText;
    int32_t from = 0;
    for (int32_t at = out.find(placeholder, from); at >= 0; at = out.find(placeholder, from)) {
        out = out.mid(0, at) + date + out.mid(at + placeholder.length());
        // Skipping the inserted text means a date that itself held the placeholder could not loop
        // forever. In "Last: %date%" the match is at 6, and an 11-character date moves the search
        // to 17.
        from = at + date.length();
    }
    return out;
}

CError* CLastCheckDate::updateText() {
    const CString text = storedDate.length() == 0 ? CString() : expandTemplate(titleTemplate, storedDate);
    QEL_TRY_IN(getFullName(), setAttribute(CString(kAttrTitle), text, true));
    return nullptr;
}

CString CLastCheckDate::localCtimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char buffer[kCtimeBufferBytes] = {};
    if (!localtime_r(&now, &local) || !asctime_r(&local, buffer)) return CString();
    return CString(buffer);
}

CString CLastCheckDate::dateOfCtimeText(const CString& ctimeText) {
    CArray<CString*> parts;
    ctimeText.split(parts, ' ', true, true);
    if (parts.size() != kCtimePartCount) return CString();
    const int32_t day = parts.data[kPartDay]->trimmed().toInt(0);
    // Trimming the year removes the newline that ends ctime text.
    return *parts.data[kPartMonth] + " " + CString::fromInt(day) + ", " + parts.data[kPartYear]->trimmed();
}

CError* CLastCheckDate::onCheck() {
    if (CURLOpener* opener = urlOpener.get()) {
        CEventParams params;
        opener->notifyBridgeHandler(getFullName(), CString(kEventOpenUrl), &params);
    }
    // A null source counts as empty text. An empty date leaves the earlier stored date in place,
    // and updateText shows that one again.
    const CString date = dateOfCtimeText(ctimeSource ? ctimeSource() : CString());
    if (date.length() > 0) {
        storedDate = date;
        appDataLocal()->writeString(CString(kItemLastCheckDate), storedDate, this);
    }
    QEL_TRY_IN(getFullName(), updateText());
    return nullptr;
}

} // namespace qel
