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
    CArray<u8> bytes;
    s.toUTF8(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data));
}

inline std::vector<u8> bytesOf(const CArray<u8>& a) {
    return std::vector<u8>(a.begin(), a.end());
}

inline void setBytes(CArray<u8>& a, const std::vector<u8>& v) {
    a.allocate(i32(v.size()));
    a.count = i32(v.size());
    if (!v.empty()) std::memcpy(a.data, v.data(), v.size());
}

// An output stream that keeps every byte and the size of every write call.
class CRecordingOutput : public COutputStream {
public:
    CError* write(const void* source, i32 count) override {
        calls.push_back(count);
        const u8* b = static_cast<const u8*>(source);
        bytes.insert(bytes.end(), b, b + (count > 0 ? count : 0));
        return nullptr;
    }
    std::vector<i32> calls;
    std::vector<u8> bytes;
};

// An input stream over a vector that records the size of every read call and serves only through
// read (no direct pointer, no position), like a host's state stream.
class CRecordingInput : public CInputStream {
public:
    explicit CRecordingInput(std::vector<u8> data) : bytes(std::move(data)) {}
    CError* read(void* destination, i32 count) override {
        calls.push_back(count);
        if (count <= 0) return nullptr;
        if (size_t(count) > bytes.size() - at)
            return QEL_RAISE("@qelstr_CRecordingInput_read_EOF End of test data.");
        std::memcpy(destination, bytes.data() + at, size_t(count));
        at += size_t(count);
        return nullptr;
    }
    CError* readAvailable(void* destination, i32* count) override {
        i32 n = std::min<i32>(*count, i32(bytes.size() - at));
        std::memcpy(destination, bytes.data() + at, size_t(n));
        at += size_t(n);
        *count = n;
        return nullptr;
    }
    std::vector<u8> bytes;
    std::vector<i32> calls;
    size_t at = 0;
};

} // namespace qel::test
