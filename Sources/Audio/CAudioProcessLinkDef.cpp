/*
 * Reads one link's attributes into plain fields: init rejects a missing end, has parseEnd cut each
 * end into name and port, and turns the first message it gets back into an error.
 */
#include "Audio/CAudioProcessLinkDef.h"

namespace qel {

const char* CAudioProcessLinkDef::parseEnd(const CString& text, CString& name, int32_t& port,
                                           const char* portError, const char* nameError) {
    // The first slash decides: "eq/2" gives "eq" and port 2, while text without one is all name
    // and means port 0. The fallback of -1 makes an unreadable port fail the check below.
    const int32_t slash = text.find(CString("/"));
    if (slash < 0) {
        name = text;
        port = 0;
    } else {
        name = text.mid(0, slash);
        port = text.mid(slash + 1).toInt(-1);
    }
    // The name first: "/1" and "/a" both lack the process.
    if (name.isEmpty()) return nameError;
    if (port < 0) return portError;
    return nullptr;
}

CError* CAudioProcessLinkDef::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    const CString& src = getAttrString(kAttrLinkSrc);
    if (src.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrLinkNoSrc);
    const CString& dst = getAttrString(kAttrLinkDst);
    if (dst.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrLinkNoDst);
    if (const char* message = parseEnd(src, srcName, srcPort, kErrLinkSrcPort, kErrLinkSrcName))
        return QEL_RAISE_IN(getFullName(), message, src);
    if (const char* message = parseEnd(dst, dstName, dstPort, kErrLinkDstPort, kErrLinkDstName))
        return QEL_RAISE_IN(getFullName(), message, dst);
    const CString& state = getAttrString(kAttrLinkStateId);
    // The field's own -1 is the fallback, so absent text ends there and passes the check; "-2"
    // does not.
    stateId = state.toInt(stateId);
    if (stateId < -1) return QEL_RAISE_IN(getFullName(), kErrLinkState, state);
    bypassStateIds.clearCount();
    CArray<CString*> pieces;
    getAttrString(kAttrLinkBypassStateId).split(pieces, ' ', true, true);
    for (const CString* piece : pieces) {
        bool ok = false;
        const int32_t id = piece->toInt(-1, &ok);
        if (ok && id >= 0) bypassStateIds.add(id);
    }
    return nullptr;
}

} // namespace qel
