// qel::CAudioProcessBypassStateDef ("audio:process-bypass-state"): a condition on one or two parameter
// values, declared under a numeric id in a container definition. A child process definition names one
// bypass state ("bypass-state-id"), a link any number; while the condition holds the container leaves
// that process out of its graph, or ignores that link.
//
// Each side compares its parameter either with a range or with a value:
// - a range "[low;high]" or "[low;high;step]" ("(" and ")" exclude the bound, "*" leaves a side open)
//   counts in integer steps (0.01 when no step is given): bounds and values are divided by the step
//   and rounded half away from zero before they are compared. A step that is not a positive finite
//   number, or a bound whose step count does not fit 32 bits, refuses the range; values are compared
//   in doubles, so no value overflows.
// - without a range, the value within 0.1 either side of "value" ("and-value") holds.
// With "and-param" both sides must hold, each judged in its own form; "is-inverted" turns the result.
//
// Threads: init runs while the shared document loads; the definition is read-only afterwards.
// isActive runs on the audio thread (the container's prepare): it reads the bound storages only.
// Library: qel_audio_graph.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CAudioParamStorage;
class CAudioProcessBypassStateDef;

inline constexpr const char* kTagProcessBypassState = "audio:process-bypass-state";
inline constexpr const char* kAttrBypassId = "id";
inline constexpr const char* kAttrBypassParam = "param";
inline constexpr const char* kAttrBypassValue = "value";
inline constexpr const char* kAttrBypassRange = "range";
inline constexpr const char* kAttrBypassAndParam = "and-param";
inline constexpr const char* kAttrBypassAndValue = "and-value";
inline constexpr const char* kAttrBypassAndRange = "and-range";
inline constexpr const char* kAttrBypassIsInverted = "is-inverted";

constexpr char kErrBypassInvalidParam[] =
    "@qelstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name specified.";
constexpr char kErrBypassInvalidRange[] =
    "@qelstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' attribute value '%1' specified.";
constexpr char kErrBypassInvalidAndRange[] = "@qelstr_CAudioProcessBypassStateDef_init_InvalidAndRange "
                                             "Invalid 'and-range' attribute value '%1' specified.";

// The value of a bound parameter at (group, element) for the graph's structural decisions: 0.0 while
// the storage holds no format; a single-group (single-element) storage reads group (element) 0; a
// group or element the storage does not hold reads the default of that element, else the first
// default. Component 0 of the element.
double boundParamValue(const CAudioParamStorage* storage, uint32_t group, uint32_t element);

// A bypass state at run time, one per bypass-state definition of a container: the container's group and
// the bindings of the state's parameters (a storage pointer and a group change mask each).
struct TAudioProcessLinkB : CPoolAllocated {
    uint32_t groupIndex = 0;
    const CAudioProcessBypassStateDef* definition = nullptr;
    const CAudioParamStorage* value = nullptr;
    uint32_t mask = 0;
    bool hasAnd = false; // "and-param" given and bound
    const CAudioParamStorage* andValue = nullptr;
    uint32_t andMask = 0;
};

class CAudioProcessBypassStateDef : public CObject {
public:
    static constexpr double kDefaultStep = 0.01;
    static constexpr double kValueTolerance = 0.1;

    // An interval of integer steps.
    struct TRange {
        bool valid = false;
        int32_t low = 0;
        bool lowUnbounded = false;
        bool lowInclusive = false;
        int32_t high = 0;
        bool highUnbounded = false;
        bool highInclusive = false;
        double step = kDefaultStep;

        bool contains(double v) const;
    };

    [[nodiscard]] CError* init() override;

    // Reads the range grammar into range; false when the text is not a valid range.
    static bool parseRange(const CString& text, TRange& range);
    // Whether the state holds for the record's group and the given element.
    static bool isActive(const TAudioProcessLinkB& record, uint32_t element);
    // Whether the state holds for the value of "param" and, when it has one, of "and-param".
    bool isInRanges(double value, const double* secondValue) const;

    int32_t id = 0;
    CString paramName;
    double value = 0.0;
    TRange range;
    CString andParamName;
    double andValue = 0.0;
    TRange andRange;
    bool isInverted = false;

    static CObject* create() { return new CAudioProcessBypassStateDef(); }
};

} // namespace qel
