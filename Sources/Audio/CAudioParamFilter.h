// Parameter filters: destination parameters derived from source parameters every time a source is
// written. A definition (CAudioParamFilterDef and its subclasses, children of a process definition in
// the shared document) lists the source and destination names; the owning process makes the run-time
// filter with createFilter, binds it to the live parameters and attaches it to every source.
//
// The product's two filters:
// - "audio:param-filter-bypass-os": "oversampling-bypass" from the user's and the host's oversampling
//   mode (bypassOSResult);
// - "audio:param-filter-bypass-group-solo": "group-solo-bypass" from the per-group solo switches
//   (groupSoloResult).
#pragma once

#include "Core/CObject.h"

namespace qel {

inline constexpr const char* kTagParamFilterBypassOS = "audio:param-filter-bypass-os";
inline constexpr const char* kTagParamFilterBypassGroupSolo = "audio:param-filter-bypass-group-solo";

class CAudioParamFilter;
class CAudioParamLock;
struct CAudioParamUpdate;
struct TValueCapture;

class CAudioParamFilterDef : public CObject {
public:
    // Splits "src" and "dst" at "," (pieces untrimmed, empty ones dropped); each needs one name.
    [[nodiscard]] CError* init() override;
    // A new run-time filter of the matching class, owned by the caller.
    virtual CAudioParamFilter* createFilter() const = 0;

    CArray<CString*> srcNames;
    CArray<CString*> dstNames;
};

class CAudioParamFilterBypassOSDef : public CAudioParamFilterDef {
public:
    CAudioParamFilter* createFilter() const override;
    static CObject* create() { return new CAudioParamFilterBypassOSDef(); }
};

class CAudioParamFilterBypassGroupSoloDef : public CAudioParamFilterDef {
public:
    CAudioParamFilter* createFilter() const override;
    static CObject* create() { return new CAudioParamFilterBypassGroupSoloDef(); }
};

// The run-time filter. A filter has at most 9 sources and 9 destinations (its run keeps fixed tables).
class CAudioParamFilter : public CCheckedObject {
public:
    static constexpr int32_t kMaxParams = 9;

    virtual int32_t getRequiredSrcCount() const = 0;
    virtual int32_t getRequiredDstCount() const = 0;
    // Checks the numbers of resolved source and destination names against the filter's needs and
    // the table size; the messages carry no object path (the process adds its own).
    [[nodiscard]] CError* checkCounts(int32_t srcCount, int32_t dstCount) const;
    // Called by a source parameter's write for the update just stored, inside the writer's lock
    // (writerLock, held on that source), with the write's value capture.
    void run(CAudioParamLock& writerLock, const CAudioParamUpdate& update, const TValueCapture& capture);

    const CAudioParamFilterDef* def = nullptr;
    bool isAttached = false;
};

class CAudioParamFilterBypassOS : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 2; }
    int32_t getRequiredDstCount() const override { return 1; }
    // The bypass value from the user's mode (0 "Auto", 1 "1X", 2.. the fixed factors) and the host's
    // mode, both as read from the sources (rounded half away from zero): oversampling is bypassed for
    // "1X" while the host mode is not negative and for "Auto" while the host mode is 0.
    static double bypassOSResult(double userMode, double hostMode);
};

class CAudioParamFilterBypassGroupSolo : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 1; }
    int32_t getRequiredDstCount() const override { return 1; }
    // 0 when any group's solo switch (element 0 of the group, null for a group without elements) is
    // 0.5 or more, else 1: the solo stage is bypassed exactly when no group is soloed.
    static double groupSoloResult(const double* const* groupSolo, int32_t groupCount);
};

} // namespace qel
