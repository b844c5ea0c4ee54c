// qel::CViewBase: the fourth class of the view base chain, between the control events
// (CViewBaseCtlEvents.h) and the view object (CView.h). It adds nothing of its own.
// Library: qel_ui.
#pragma once

#include "UI/CViewBaseCtlEvents.h"

namespace qel {

class CViewBase : public CViewBaseCtlEvents {};

} // namespace qel
