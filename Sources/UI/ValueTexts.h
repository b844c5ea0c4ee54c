// Texts that lists and meters make of numbers: a number through a checked printf format taken from a
// document ("%1.0f", "%1.1f dB"), and the label of an internal channel.
//
// A format is accepted when it holds exactly one conversion of a double (f, e, g, F, E, G or a, with
// optional flags, a width and a precision of at most three digits each and an optional "l"), any other
// text and "%%" around it; anything else ("%s", "%d", "%f %f", "%*f", a lone "%") is refused, so no
// document text reaches printf with a conversion it cannot feed. Results hold at most 127 characters.
//
// Threads: pure functions, any thread.
// Library: qel_ui.
#pragma once

#include "Core/CError.h"
#include "Core/CString.h"

namespace qel {

inline constexpr const char* kErrInvalidNumberFormat =
    "@qelstr_checkNumberFormat_InvalidFormat Invalid format '%1'.";

// The longest text formatNumber gives.
inline constexpr int32_t kMaxFormattedNumberLength = 127;

// Whether format holds exactly one double conversion and nothing else printf would read.
bool isValidNumberFormat(const CString& format);
// None for a valid format, else the error "Invalid format '<format>'.".
[[nodiscard]] CError* checkNumberFormat(const CString& format);
// value through format (at most 127 characters); the empty text for a format that is not valid.
CString formatNumber(const CString& format, double value);

// The label of internal channel `channel` (0-based): "1" to "9", then "10", "11", ...
CString channelText(int32_t channel);

} // namespace qel
