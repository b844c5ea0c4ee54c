// Error text for test expectations: EXPECT_EQ(errorText(call()), "") shows the whole error when a
// call that should succeed fails.
//
// Both helpers consume the error they are given (it is deleted, as CError::toString does), so a
// test can hand them a call's result directly; a null error gives empty text.
//
// Threads: any thread.
#pragma once

#include "Core/CError.h"
#include "Core/CString.h"

#include <string>

namespace qel::test {

// Every line of the error (message and location lines), each followed by "\n"; empty for null.
inline std::string errorText(CError* error) {
    CString text;
    CError::toString(error, text, true);
    return text.toStdString();
}

// The first line of the error (its message) without the line end; empty for null.
inline std::string errorMessage(CError* error) {
    CString text;
    CError::toString(error, text, false);
    std::string line = text.toStdString();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

} // namespace qel::test
