// Value lists: process-wide texts of the list views.
//
// Two item texts are special in every list: the separator row "[IMG=is.button#HR:Action]" and any
// text that starts with "[N/A]"; neither can be selected.
//
// Lifecycle: the two texts are made when the library loads and freed at unload; between the two they
// are read-only and may be read from any thread.
#pragma once

#include "Core/CString.h"

namespace qel {

// "[N/A]": an item text starting with it cannot be selected.
const CString& listTextNotAvailable();
// "[IMG=is.button#HR:Action]": the separator row.
const CString& listTextSeparator();

// Whether a list item with this text can be selected.
bool isSelectableItemText(const CString& text);

} // namespace qel
