// Text helpers for the fixed-size UTF-16 and 8-bit fields of the VST3 structs.
#pragma once

#include "../funknown.h"

#include <string>

namespace Steinberg {

// Copies UTF-8 text into a UTF-16 field of capacity units, cutting at a whole character and always
// terminating. Malformed UTF-8 bytes become U+FFFD.
void utf8ToField(const std::string& utf8, char16* field, int32 capacity);

// Reads a UTF-16 field of at most capacity units up to its terminator (an unterminated field ends at
// capacity) as UTF-8. Unpaired surrogates become U+FFFD.
std::string fieldToUtf8(const char16* field, int32 capacity);

// Copies 8-bit text into a field of capacity bytes, zero-filling the rest and always terminating.
void copyField8(const std::string& text, char8* field, int32 capacity);

// Reads an 8-bit field up to its terminator or capacity.
std::string field8ToString(const char8* field, int32 capacity);

} // namespace Steinberg
