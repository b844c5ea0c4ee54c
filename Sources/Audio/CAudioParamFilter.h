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
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParam.h"
#include "Core/CObject.h"

namespace qel {

constexpr char kErrAudioParamFilterDefNoSrcParams[] =
    "@qelstr_CAudioParamFilterDef_init_NoSrcParams No source parameters defined.";
constexpr char kErrAudioParamFilterDefNoDstParams[] =
    "@qelstr_CAudioParamFilterDef_init_NoDstParams No destination parameters defined.";
constexpr char kErrAudioParamFilterNotEnoughSrcParams[] =
    "@qelstr_CAudioParamFilter_init_NotEnoughSrcParams Not enough source parameters %1 defined in the param "
    "filter (required %2).";
constexpr char kErrAudioParamFilterTooManySrcParams[] =
    "@qelstr_CAudioParamFilter_init_TooManySrcParams Too many source parameters %1 defined in the param "
    "filter.";
constexpr char kErrAudioParamFilterNotEnoughDstParams[] =
    "@qelstr_CAudioParamFilter_init_NotEnoughDstParams Not enough destination parameters %1 defined in the "
    "param filter (required %2).";
constexpr char kErrAudioParamFilterTooManyDstParams[] =
    "@qelstr_CAudioParamFilter_init_TooManyDstParams Too many destination parameters %1 defined in the param "
    "filter.";

inline constexpr const char* kTagParamFilterBypassOS = "audio:param-filter-bypass-os";
inline constexpr const char* kTagParamFilterBypassGroupSolo = "audio:param-filter-bypass-group-solo";
// Attributes of a parameter filter definition: the source and destination parameter names.
inline constexpr const char* kAttrParamFilterSrc = "src";
inline constexpr const char* kAttrParamFilterDst = "dst";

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

// The run-time filter, made by its definition's createFilter, initialised with the full names of its
// parameters, attached to every source and then run, synchronously, by every write of a source
// (CAudioParam::setValues and the value loader). A filter has at most 9 sources and 9 destinations:
// its run keeps its bookkeeping in fixed tables.
//
// Threads and locks: a run happens on the writer's thread inside the writer's lock on the source it
// wrote. The filter keeps a copy of every source's live storage, refreshed by the run of that source's
// own writes while its lock is held, and computes from the copies; it never locks another source. Two
// writers of two different sources therefore never wait for each other's source lock: each takes the
// filter's run mutex (held while computing and writing the destinations, so that the destinations end
// with the values of the last run) and then the destinations' locks in "dst" order. Lock order:
// source lock, run mutex, destination locks. attach and the destructor lock the sources in "src"
// order and release in reverse; the destinations are locked only by runs, after the run mutex.
class CAudioParamFilter : public CCheckedObject {
public:
    static constexpr int32_t kMaxParams = 9;

    // One parameter while a run works on it: the parameter, its info, the storage to read (the copy
    // for a source, the live storage for a destination) and the lock (taken, or borrowed from the
    // writer; unused for sources).
    struct TEntry {
        CAudioParam* param = nullptr;
        const CAudioParamInfo* info = nullptr;
        const CAudioParamStorage* storage = nullptr;
        CAudioParamLock lock;
    };

    CAudioParamFilter() = default;
    // Detaches when attached.
    ~CAudioParamFilter() override;
    CAudioParamFilter(const CAudioParamFilter&) = delete;
    CAudioParamFilter& operator=(const CAudioParamFilter&) = delete;

    // Checks the counts, then binds every name through the collector's remaps (the parameter is created
    // on first use). The names are full parameter names, resolved by the owning process.
    [[nodiscard]] virtual CError* init(const CAudioParamFilterDef* definition,
                                       CAudioParamCollector* paramCollector, const CArray<CString*>& srcNames,
                                       const CArray<CString*>& dstNames);
    virtual int32_t getRequiredSrcCount() const = 0;
    virtual int32_t getRequiredDstCount() const = 0;
    // Checks the numbers of resolved source and destination names against the filter's needs and
    // the table size; the messages carry no object path (the process adds its own).
    [[nodiscard]] CError* checkCounts(int32_t srcCount, int32_t dstCount) const;
    // Adds the filter to every source (each source primes it with its current values), so the
    // destinations agree with the sources once attach returns.
    void attach();
    // Called by a source parameter's write for the update just stored, inside the writer's lock
    // (writerLock, held on that source), with the write's value capture.
    void run(CAudioParamLock& writerLock, const CAudioParamUpdate& update, const TValueCapture& capture);
    // For a writer that must not wait (CAudioParamTryWrite): takes the run mutex, then the destinations'
    // value mutexes in "dst" order, each only when free; true: all held until releaseRun, so a run on
    // this thread never waits. False: nothing held.
    bool tryHoldRun();
    void releaseRun();

    bool isAttached = false;
    const CAudioParamFilterDef* def = nullptr;
    CAudioParamCollector* collector = nullptr;
    CArray<CAudioParam*> srcParams;
    CArray<CAudioParam*> dstParams;

protected:
    // Computes and writes the destinations. The base writes each destination element-wise over the
    // update's range (the whole stored group with the replace flag) through mapElement.
    virtual void apply(TEntry* src, TEntry* dst, const CAudioParamUpdate& update,
                       const TValueCapture& capture);
    // Writes the values of destination j < the result for element e of group g into out[j]; the base
    // computes nothing (0), so destinations keep their values.
    virtual int32_t mapElement(TEntry* src, int32_t group, int32_t element, double* out);
    // Writes one value as element 0 of a destination (replace flag set).
    static void writeSingle(TEntry& dst, int32_t group, double value, const void* source,
                            const TValueCapture& capture);

private:
    CRecursiveMutex runMutex;
    CAudioParamStorage srcCopies[kMaxParams];
};

class CAudioParamFilterBypassOS : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 2; }
    int32_t getRequiredDstCount() const override { return 1; }
    // The bypass value from the user's mode (0 "Auto", 1 "1X", 2.. the fixed factors) and the host's
    // mode, both as read from the sources (rounded half away from zero): oversampling is bypassed for
    // "1X" while the host mode is not negative and for "Auto" while the host mode is 0.
    static double bypassOSResult(double userMode, double hostMode);

protected:
    // Group 0 or whole-parameter updates only: writes bypassOSResult of element 0 of group 0 of both
    // sources (their first default when group 0 is empty) to destination 0.
    void apply(TEntry* src, TEntry* dst, const CAudioParamUpdate& update,
               const TValueCapture& capture) override;
};

class CAudioParamFilterBypassGroupSolo : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 1; }
    int32_t getRequiredDstCount() const override { return 1; }
    // 0 when any group's solo switch (element 0 of the group; groups without elements do not count) is
    // 0.5 or more, else 1: the solo stage is bypassed exactly when no group is soloed.
    static double groupSoloResult(const CAudioParamStorage& solo);

protected:
    // Every write of the source re-evaluates all groups and writes group 0 of destination 0.
    void apply(TEntry* src, TEntry* dst, const CAudioParamUpdate& update,
               const TValueCapture& capture) override;
};

} // namespace qel
