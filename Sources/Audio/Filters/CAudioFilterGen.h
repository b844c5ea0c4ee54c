// Filter generators and generator arrays.
//
// Filter modules hold no filter of their own: their definition names a generator array ("gen-array"), an
// index parameter picks one generator of it, and the module asks that generator for its filter whenever it
// starts afresh or its parameters call for a new one. A generator appends result records to the module's
// result set: a half-band record (kernel set plus the "a" and "b" all-pass coefficient lists, run
// by the half-band kernels of KLVMRKernels.h) or a FIR record (taps in list A, or in an array of the
// process-wide cache of shared arrays, no kernel set).
//
// Document objects:
//   "audio:fltgen-array"       CAudioFilterGenArray: slots indexed by its items' "index"
//   "audio:fltgen-array-item"  CAudioFilterGenArrayItem: "fltgen" (path of a generator), "index" (int32_t)
// Arrays, items and generators are shared-document objects: loaded once, read-only afterwards.
//
// Usage (a filter module; the workspace is the one kept among its pool set's owned objects):
//     CKLVMRFilterWorkspace* workspace = CKLVMRFilterWorkspace::get(ownedObjects);
//     TFilterGenResults results;                       // a field of the module
//     results.clear();                                 // latency 0, no records
//     if (CAudioFilterGen* gen = genArray->getGen(index))
//         gen->generate(sampleRate, &results, &params, workspace);
//     for (TFilterGenResult* r : results.records) ...  // record i -> filter section i
//
// Threads: the document loader runs init and initChilds; generate and getGen run on the thread that runs
// the audio graph (generation allocates from the framework pool and is done in prepare, never per block).
// Generators are read-only there, so several plug-in instances may generate from them at once.
// Library: qel_audio_modules.
#pragma once
#include "Audio/CSharedArrayCache.h"
#include "Audio/Filters/KLVMRKernels.h"
#include "Core/CArray.h"
#include "Core/CObject.h"

namespace qel {

inline constexpr const char* kTagFilterGenArray = "audio:fltgen-array";
inline constexpr const char* kTagFilterGenArrayItem = "audio:fltgen-array-item";
inline constexpr const char* kAttrFilterGen = "fltgen";
inline constexpr const char* kAttrFilterGenIndex = "index";

constexpr char kErrFilterGenArrayItemInvalidParent[] =
    "@qelstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray class parent expected.";
constexpr char kErrFilterGenArrayItemIndexRange[] =
    "@qelstr_CAudioFilterGenArrayItem_init_IndexRange Item index %1 is above the largest index %2.";

// Largest item index: a damaged document must not size the slot array at will.
constexpr int32_t kFilterGenArrayMaxIndex = 1023;

// One generated filter, owned by the result set.
struct TFilterGenResult : CPoolAllocated {
    // Kernel set held by the instance's filter workspace, or null for a filter not run by half-band kernels.
    const TKLVMRFilterSpec* spec = nullptr;
    CArray<double> listA; // half-band: the "a" coefficients; FIR: the taps
    CArray<double> listB; // half-band: the "b" coefficients; FIR: empty
    // A pooled buffer with the record's ready coefficient list (one reference held), or null. Generators
    // leave it null; a module may fill it once and then use it instead of the lists.
    double* coeffs = nullptr;
    uint32_t coeffCount = 0;
    // FIR: the taps as a shared read-only array of the process-wide cache (one reference held, list A
    // then empty), or null. A module may take the reference over (and null the field) to keep the taps.
    const TSharedArray* shared = nullptr;

    // A FIR record's taps: the shared array's, else list A's.
    const double* taps() const { return shared ? shared->data : listA.begin(); }
    int32_t tapCount() const { return shared ? int32_t(shared->count) : listA.size(); }
};

// The records of one generation. The caller resets it before each generation.
struct TFilterGenResults {
    ~TFilterGenResults() { clear(); }

    // Releases every record (last to first: its coefficient buffer, its shared array, its lists, the
    // record) and sets the latency to 0. Harmless on an empty set.
    void clear();
    // A new zeroed record appended to the set.
    TFilterGenResult* addRecord();

    // Samples of delay the generated filters add (a FIR low-pass adds its half length).
    uint32_t latency = 0;
    CArray<TFilterGenResult*> records;
};

// Named arguments of a generation: names -> positions in values.
struct TFilterGenParams {
    // The value of a named argument; false when the name is absent or its position is outside the values.
    bool find(const char* name, double& value) const;

    const CTreeMap<CString, int32_t>* names = nullptr;
    const double* values = nullptr;
    int32_t valueCount = 0;
    const double* pointData = nullptr; // point data of a FIR module; no generator of this system reads it
};

// Base of filter generators.
class CAudioFilterGen : public CObject {
public:
    // Appends zero or more records to results for the design rate sampleRate and may add to its latency.
    // workspace is the plug-in instance's filter workspace (may be null: half-band records then carry no
    // kernel set, which the IIR module treats as a failed generation).
    virtual void generate(double sampleRate, TFilterGenResults* results, const TFilterGenParams* params,
                          CKLVMRFilterWorkspace* workspace) = 0;
};

class CAudioFilterGenArrayItem : public CObject {
public:
    // The parent must be a generator array; "fltgen" must name a generator; "index" read (0 when absent,
    // at most kFilterGenArrayMaxIndex; a negative index is accepted and never found).
    [[nodiscard]] CError* init() override;

    static CObject* create();

    CAudioFilterGen* fltGen = nullptr;
    int32_t itemIndex = 0;
};

class CAudioFilterGenArray : public CObject {
public:
    // After all items exist: puts each item with an index >= 0 into its slot (a later item with the same
    // index replaces an earlier one; other children and negative indices are skipped).
    [[nodiscard]] CError* initChilds() override;

    // The generator of slot index; null for a negative index, one beyond the slots or an empty slot.
    CAudioFilterGen* getGen(int32_t index) const;

    static CObject* create();

    // Slots by index; an empty slot is null. The items are children of the array, not owned here.
    CArray<CAudioFilterGenArrayItem*> items;
};

} // namespace qel
