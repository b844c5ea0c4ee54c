// Converters between the four forms of a parameter component: normalised (0..1), real (what the
// parameter stores), display (what controls compute with) and text.
//
// A converter is an object of the shared document and holds no per-parameter data: every operation
// gets the parameter info and the component index and reads limits, state names and switch values
// there. Text modes: 0 full, 1 compact, 2 short, 3 precise. Texts carry no unit (see `label`).
//
// Threads: read-only after the shared document is loaded; any thread may call the const operations.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace qel {

// Attributes of every converter.
inline constexpr const char* kAttrConverterLabel = "label";
inline constexpr const char* kAttrConverterIsDiscrete = "is-discrete";
inline constexpr const char* kAttrConverterDecimals = "decimals";

class CAudioParamConverter : public CObject {
public:
    // Text to real value within min and max; ok (when given) false for a text that is no value.
    virtual double textToReal(const CAudioParamInfo& info, int32_t i, const CString& text,
                              bool* ok) const = 0;
    // The same without limiting (for limit texts); a neutral value on failure.
    virtual double parseText(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const = 0;
    virtual CString realToText(const CAudioParamInfo& info, int32_t i, const CAudioParamData& items,
                               int32_t mode, double value) const = 0;
    virtual double normToReal(const CAudioParamInfo& info, int32_t i, double norm) const;
    virtual double realToNorm(const CAudioParamInfo& info, int32_t i, double value) const;
    virtual double normToDisplay(const CAudioParamInfo& info, int32_t i, double norm) const;
    virtual double displayToNorm(const CAudioParamInfo& info, int32_t i, double display) const;

    // Reads "label" and "is-discrete".
    [[nodiscard]] CError* initChilds() override;

    // Keeps v within min and max of component i (either order); NaN passes.
    static double limit(const CAudioParamInfo& info, int32_t i, double v);

    CString label;
    bool isDiscrete = false;

protected:
    // Reads "decimals" (0 to 10) into out; any other value fails with the converter's own message.
    [[nodiscard]] CError* readDecimals(const char* error, uint32_t& out);
};

// Attributes of the logarithmic converters.
inline constexpr const char* kAttrLogScalePower = "scale-power";
inline constexpr const char* kAttrLogScaleThreshold = "scale-threshold";

// Logarithmic mapping with a power warp and an optional unity threshold ("scale-power", "scale-threshold").
class CAudioParamConverterLog : public CAudioParamConverter {
public:
    double normToReal(const CAudioParamInfo& info, int32_t i, double norm) const override;
    double realToNorm(const CAudioParamInfo& info, int32_t i, double value) const override;
    [[nodiscard]] CError* init() override;

    double scalePower = 1.0;
    double scaleThreshold = -1.0;
};

// Linear mapping rounded to whole numbers.
class CAudioParamConverterRound : public CAudioParamConverter {
public:
    double normToReal(const CAudioParamInfo& info, int32_t i, double norm) const override;
};

class CAudioParamConverterEnum : public CAudioParamConverterRound {
public:
    double textToReal(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    double parseText(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    CString realToText(const CAudioParamInfo& info, int32_t i, const CAudioParamData& items, int32_t mode,
                       double value) const override;
    [[nodiscard]] virtual CError* attrIsBoolean(CAttrValue* value);
    [[nodiscard]] virtual CError* attrStateNames(CAttrValue* value);
    QEL_ATTR_BINDING(CAudioParamConverterEnum, attrIsBoolean)
    QEL_ATTR_BINDING(CAudioParamConverterEnum, attrStateNames)
    static void initClassInfo(CClassInfo* info);

    bool isBoolean = false;
    CArray<CString*> stateNames;
    CArray<CString*> stateShortNames;

private:
    bool lookup(const CAudioParamInfo& info, const CString& text, int32_t base, double& value) const;
};

class CAudioParamConverterFreq : public CAudioParamConverterLog {
public:
    double textToReal(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    double parseText(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    CString realToText(const CAudioParamInfo& info, int32_t i, const CAudioParamData& items, int32_t mode,
                       double value) const override;
};

class CAudioParamConverterGain : public CAudioParamConverterLog {
public:
    double textToReal(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    double parseText(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    CString realToText(const CAudioParamInfo& info, int32_t i, const CAudioParamData& items, int32_t mode,
                       double value) const override;
    double normToDisplay(const CAudioParamInfo& info, int32_t i, double norm) const override;
    double displayToNorm(const CAudioParamInfo& info, int32_t i, double display) const override;
    [[nodiscard]] CError* init() override;

    uint32_t decimals = 0;
};

class CAudioParamConverterPercent : public CAudioParamConverter {
public:
    double textToReal(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    double parseText(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    CString realToText(const CAudioParamInfo& info, int32_t i, const CAudioParamData& items, int32_t mode,
                       double value) const override;
    double normToDisplay(const CAudioParamInfo& info, int32_t i, double norm) const override;
    double displayToNorm(const CAudioParamInfo& info, int32_t i, double display) const override;
};

class CAudioParamConverterReal : public CAudioParamConverter {
public:
    double textToReal(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    double parseText(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    CString realToText(const CAudioParamInfo& info, int32_t i, const CAudioParamData& items, int32_t mode,
                       double value) const override;
    [[nodiscard]] CError* init() override;

    uint32_t decimals = 0;
};

class CAudioParamConverterText : public CAudioParamConverter {
public:
    double textToReal(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    double parseText(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    CString realToText(const CAudioParamInfo& info, int32_t i, const CAudioParamData& items, int32_t mode,
                       double value) const override;
};

// Attributes of the time converter.
inline constexpr const char* kAttrTimeIsLog = "is-log";
inline constexpr const char* kAttrTimeScale = "scale";
inline constexpr const char* kAttrTimeIsExact = "is-exact";
inline constexpr const char* kAttrTimeIsPrecise = "is-precise";

class CAudioParamConverterTime : public CAudioParamConverter {
public:
    double textToReal(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    double parseText(const CAudioParamInfo& info, int32_t i, const CString& text, bool* ok) const override;
    CString realToText(const CAudioParamInfo& info, int32_t i, const CAudioParamData& items, int32_t mode,
                       double value) const override;
    double normToReal(const CAudioParamInfo& info, int32_t i, double norm) const override;
    double realToNorm(const CAudioParamInfo& info, int32_t i, double value) const override;
    double normToDisplay(const CAudioParamInfo& info, int32_t i, double norm) const override;
    double displayToNorm(const CAudioParamInfo& info, int32_t i, double display) const override;
    [[nodiscard]] CError* init() override;

    bool isLog = false;
    double scale = 0.0;
    bool isExact = false;
    bool isPrecise = false;
};

// Creators of the converters and of "audio:param".
extern const CCreatorEntry audioParamCreatorTable[];

} // namespace qel
