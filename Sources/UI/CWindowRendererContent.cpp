// The window renderer's native window content: a qel::CWindowContent made and driven from here, so that
// the renderer's header (which the content's header includes) needs no content type.
#include "UI/CWindowContent.h"

#include <memory>

namespace qel {

std::shared_ptr<plat::NativeWindowClient> makeWindowContent(CObject* renderer) {
    // A released content never runs "close-window" on a renderer that is going away.
    return std::shared_ptr<plat::NativeWindowClient>(new CWindowContent(renderer),
                                                     [](plat::NativeWindowClient* c) {
                                                         auto* content = static_cast<CWindowContent*>(c);
                                                         content->setDontNeedDestroy();
                                                         delete content;
                                                     });
}

void attachWindowContent(plat::NativeWindowClient* content, plat::NativeWindow* window) {
    static_cast<CWindowContent*>(content)->attachWindow(window);
}

void detachWindowContent(plat::NativeWindowClient* content, bool leaveKeyFocus) {
    auto* windowContent = static_cast<CWindowContent*>(content);
    windowContent->setDontNeedDestroy();
    if (leaveKeyFocus) clearKeyFocusWindow(windowContent->renderer());
}

} // namespace qel
