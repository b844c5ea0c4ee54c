// A test object that counts the events it hears from the objects it follows, registered under
// kTagEventCounter by the tests that use it.
//
// Threads: the thread of the object tree.
#pragma once

#include "UI/CUIParam.h"

namespace qel::test {

inline constexpr const char* kEventHeard = "heard";
inline constexpr const char* kTagEventCounter = "test:event-counter";

// Counts the events it hears; the event "index" parameter of the last "group-change" is kept.
class CEventCounter : public CObject {
public:
    [[nodiscard]] virtual CError* onHeard(CEventParams* params) {
        ++heard;
        if (const auto* node = params ? params->findC(kParamIndex) : nullptr)
            lastIndex = node->value.getInt();
        return nullptr;
    }
    QEL_EVENT_BINDING_PARAMS(CEventCounter, onHeard)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent(kEventHeard, onHeard_binding);
    }
    static CObject* create() { return new CEventCounter(); }
    void follow(CObject* sender, const char* event) {
        listenObject(sender->getFullName(), CString(event), CString(kEventHeard));
    }
    int heard = 0;
    int32_t lastIndex = -100;
};

} // namespace qel::test
