// Helpers shared by the stream tests: text of strings and recording streams.
#pragma once

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qel::test {

// The string as UTF-8 text.
inline std::string text(const CString& s) {
    CArray<uint8_t> bytes;
    s.toUTF8(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data));
}

inline std::vector<uint8_t> bytesOf(const CArray<uint8_t>& a) {
    return std::vector<uint8_t>(a.begin(), a.end());
}

inline void setBytes(CArray<uint8_t>& a, const std::vector<uint8_t>& v) {
    a.allocate(int32_t(v.size()));
    a.count = int32_t(v.size());
    if (!v.empty()) std::memcpy(a.data, v.data(), v.size());
}

// An output stream that keeps every byte and the size of every write call.
class CRecordingOutput : public COutputStream {
public:
    CError* write(const void* source, int32_t count) override {
        calls.push_back(count);
        const uint8_t* b = static_cast<const uint8_t*>(source);
        bytes.insert(bytes.end(), b, b + (count > 0 ? count : 0));
        return nullptr;
    }
    std::vector<int32_t> calls;
    std::vector<uint8_t> bytes;
};

// An input stream over a vector that records the size of every read call and serves only through
// read (no direct pointer, no position), like a host's state stream.
class CRecordingInput : public CInputStream {
public:
    explicit CRecordingInput(std::vector<uint8_t> data) : bytes(std::move(data)) {}
    CError* read(void* destination, int32_t count) override {
        calls.push_back(count);
        if (count <= 0) return nullptr;
        if (size_t(count) > bytes.size() - at)
            return QEL_RAISE("@qelstr_CRecordingInput_read_EOF End of test data.");
        std::memcpy(destination, bytes.data() + at, size_t(count));
        at += size_t(count);
        return nullptr;
    }
    CError* readAvailable(void* destination, int32_t* count) override {
        int32_t n = std::min<int32_t>(*count, int32_t(bytes.size() - at));
        std::memcpy(destination, bytes.data() + at, size_t(n));
        at += size_t(n);
        *count = n;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    std::vector<int32_t> calls;
    size_t at = 0;
};

} // namespace qel::test
