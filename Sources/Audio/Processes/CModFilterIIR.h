// qel::CModFilterIIR ("audio:modFilterIIR"): the recursive half-band low-pass of the oversampling chain.
//
// The module holds no coefficients: its definition names a generator array ("gen-array") and the parameter
// "index" picks a generator of it. Each generated record becomes one filter section that runs a half-band
// kernel (KLVMRKernels.h) on a pooled state buffer; the block runs through the sections in order. Other
// allocated parameters (any name but "count", "index" and "points") are handed to the generator by name.
//
// It filters at the rate it runs at and adds the generation's latency (the half-band generator's rounded
// low-frequency group delay, about 5 samples for the shipped steep filter) to its input latency, so the
// oversampling chain reports the delay a host must compensate. Without a generator (no array, an index
// outside it, a failed generation) the input buffer is handed on by reference and nothing is added.
//
// Rebuilds: a full preparation (a new instance, a format change) drops the sections and builds them anew;
// another index rebuilds from an empty cascade; another extra value re-initialises the existing sections
// with the new coefficients. prepare otherwise only compares values.
//
// Threads: init on the thread that builds the terminal's modules; everything else on the audio thread.
// A steady block takes one pooled buffer and one recycled call record per section: no heap, no lock.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Filters/CAudioFilterGen.h"

namespace qel {

inline constexpr const char* kTagModFilterIIR = "audio:modFilterIIR";
inline constexpr const char* kAttrGenArray = "gen-array";
// Parameter names a filter module reads itself rather than handing to its generator.
inline constexpr const char* kParamNameCount = "count";
inline constexpr const char* kParamNameIndex = "index";
inline constexpr const char* kParamNamePoints = "points";
// Console line when "gen-array" names no generator array (then " // " and the process's full name).
constexpr char kLogGenArrayNotFound[] = "The 'gen-array' '%s' not found.";

class CAudioFilterGenArray;
class CAudioParamStorage;

// One filter section: the kernel state and the kernels that run it.
struct TIIRSection {
    double* state = nullptr; // pooled, one reference
    const TKLVMRKernel* initKernel = nullptr;
    const TKLVMRKernel* reinitKernel = nullptr;
    const TKLVMRKernel* processKernel = nullptr;
    uint32_t stateBytes = 0;
};

// Shared by both filter modules: finds the definition's generator array (not required) and writes the
// console line when there is none.
CAudioFilterGenArray* findFilterGenArray(const CAudioProcessTerminalBase* owner);
// "text // full name" (or the text alone when the name is empty) as one console line.
void writeFilterLog(const char* text, const CString& fullName);
// Whether a parameter storage exists and has been given its format.
bool isInitialised(const CAudioParamStorage* s);

class CModFilterIIRModule : public CAudioModule {
public:
    enum : int32_t { kParamIndex = 0 };

    ~CModFilterIIRModule() override;

    void init() override;
    void reset() override;
    void prepare() override;
    void process() override;
    void bindParams() override;

    const CAudioParamStorage* indexParam = nullptr;
    uint8_t indexChanged = 0;
    uint8_t needsInit = 1;
    CTreeMap<CString, int32_t> extraParamNames;
    CAudioFilterGenArray* genArray = nullptr;
    CArray<const CAudioParamStorage*> extraParams;
    uint8_t extraChanged = 0;
    uint8_t rebuildPending = 1;
    int32_t genIndex = 0;
    CAudioFilterGen* gen = nullptr;
    CArray<double> extraValues;
    CArray<TIIRSection> sections;
    TFilterGenResults results;

private:
    void update();
    void rebuild();
    void dropFilters();
    // Output latency = input latency + the generated filters' delay (none in pass-through).
    void publishLatency();
    CKLVMRFilterWorkspace* workspace();
    // Record i's coefficients (A then B); *built tells whether the caller must release them.
    double* recordCoeffs(TFilterGenResult* record, int32_t* count, bool* built);

    CKLVMRFilterWorkspace* filterWorkspace = nullptr;
};

class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule> {};

class CModFilterIIRDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModFilterIIR(); }
    static CObject* create() { return new CModFilterIIRDef(); }
};

} // namespace qel
