// qel::CAudioProcessLinkDef ("audio:process-link"): one declared connection inside a container
// definition, from an output port of a source to an input port of a destination.
//
// "src" and "dst" read "name" (port 0) or "name/port"; the name is a sibling process definition or "*"
// (as a source the container's input, as a destination its output); the port is an integer as
// CString::toInt reads it ("0x1" is 1), at least 0. "state-id" (absent or unparsable: -1) groups links
// in the container definition; only links of state -1 are ever applied. "bypass-state-id" lists the
// container's bypass states (blank-separated, pieces that are not integers of at least 0 are skipped)
// while any of which is active the link is left out. A name the container does not have is no error
// here: the container skips such a link.
//
// Threads: init runs while the shared document loads; the fields are read-only afterwards and may be
// read from any thread.
// Library: qel_audio_graph.
#pragma once

#include "Core/CObject.h"

namespace qel {

inline constexpr const char* kTagProcessLink = "audio:process-link";
inline constexpr const char* kAttrLinkSrc = "src";
inline constexpr const char* kAttrLinkDst = "dst";
inline constexpr const char* kAttrLinkStateId = "state-id";
inline constexpr const char* kAttrLinkBypassStateId = "bypass-state-id";
// The name of a link end that stands for the container's own input (source) or output (destination).
inline constexpr const char* kLinkContainerEnd = "*";

constexpr char kErrLinkNoSrc[] = "@qelstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined.";
constexpr char kErrLinkNoDst[] = "@qelstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined.";
constexpr char kErrLinkSrcPort[] = "@qelstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' "
                                   "attribute value '%1' specified.";
constexpr char kErrLinkSrcName[] = "@qelstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the "
                                   "'src' attribute value '%1' specified.";
constexpr char kErrLinkDstPort[] = "@qelstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' "
                                   "attribute value '%1' specified.";
constexpr char kErrLinkDstName[] = "@qelstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the "
                                   "'dst' attribute value '%1' specified.";
constexpr char kErrLinkState[] =
    "@qelstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified.";

class CAudioProcessLinkDef : public CObject {
public:
    [[nodiscard]] CError* init() override;

    // The link's ends name the container's input or output.
    bool isFromInput() const { return srcName == kLinkContainerEnd; }
    bool isToOutput() const { return dstName == kLinkContainerEnd; }

    int32_t stateId = -1;
    CArray<int32_t> bypassStateIds; // each at least 0
    CString srcName;
    int32_t srcPort = 0;
    CString dstName;
    int32_t dstPort = 0;

    static CObject* create() { return new CAudioProcessLinkDef(); }

private:
    // Splits "name[/port]"; returns the message to raise when the port or the name is invalid, else null.
    static const char* parseEnd(const CString& text, CString& name, int32_t& port, const char* portError,
                                const char* nameError);
};

} // namespace qel
