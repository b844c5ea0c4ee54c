// qel::CAudioProcessDefBase: the base of the definition objects from which processes of the audio graph
// are made. A definition is an ordinary object of the shared document, read-only once loaded and
// shared by every process made from it.
//
// So far it reads what the block driver needs of it ("is-comp-input": the latency alignment delays
// start filled with their first input sample; "input-combo-mode": how several links into one input port
// combine) and offers the name resolution used for remaps, parameter filters and the parameters of
// bypass states, stacks and multiband sections.
//
// Threads: init runs while the shared document loads; afterwards every thread may read the fields.
#pragma once

#include "Core/CObject.h"

namespace qel {

inline constexpr const char* kAttrIsCompInput = "is-comp-input";
inline constexpr const char* kAttrInputComboMode = "input-combo-mode";
inline constexpr const char* kComboModeAvg = "avg";
inline constexpr const char* kComboModeMax = "max";

// How the channels of several links into one port combine.
enum EInputComboMode : int32_t { comboSum = 0, comboAvg = 1, comboMax = 2 };

class CAudioProcessDefBase : public CObject {
public:
    [[nodiscard]] CError* init() override;

    // The full name a definition's name stands for, seen from the process `base`: "/x" is x below the
    // instance root; each leading "^" cuts base at its last "."; "^" alone gives the cut base; the rest
    // is appended after a "." (unless it starts with one).
    static CString resolveName(const CString& name, const CString& base);

    bool isCompInput = false;          // "is-comp-input"
    int32_t inputComboMode = comboSum; // "input-combo-mode": "avg" 1, "max" 2, anything else 0
};

} // namespace qel
