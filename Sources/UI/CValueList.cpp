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

bool isSelectableItemText(const CString& text) {
    const CString& prefix = listTextNotAvailable();
    return !(text == listTextSeparator()) && !(text.mid(0, prefix.length()) == prefix);
}

} // namespace qel
