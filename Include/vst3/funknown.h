// Basic types, result codes, interface identifiers and FUnknown of the VST3 binary interface
// (Linux x86_64, g++). Everything here is laid out to match what VST3 hosts and plug-ins exchange:
// interface classes hold only pure virtual functions in the documented order, no data and no
// virtual destructor, so their vtables line up with every other implementation.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace Steinberg {

using int8 = char;
using uint8 = unsigned char;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using TSize = int64;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using FIDString = const char8*;
using CString = const char8*;
using TUID = char[16];

static_assert(sizeof(TBool) == 1 && sizeof(TChar) == 2 && sizeof(TUID) == 16);

// Result codes. On Linux "true" is 0 and "false" is 1: callers must test == kResultOk.
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// Builds the 16 bytes of an identifier from its four 32-bit words: each word big-endian, words in
// order (the Linux byte order; the 16 bytes read as the 32 hex digits of the words).
#define VST3_UID(l1, l2, l3, l4)                                                                             \
    {                                                                                                        \
        ::Steinberg::uidByte(l1, 24), ::Steinberg::uidByte(l1, 16), ::Steinberg::uidByte(l1, 8),             \
            ::Steinberg::uidByte(l1, 0), ::Steinberg::uidByte(l2, 24), ::Steinberg::uidByte(l2, 16),         \
            ::Steinberg::uidByte(l2, 8), ::Steinberg::uidByte(l2, 0), ::Steinberg::uidByte(l3, 24),          \
            ::Steinberg::uidByte(l3, 16), ::Steinberg::uidByte(l3, 8), ::Steinberg::uidByte(l3, 0),          \
            ::Steinberg::uidByte(l4, 24), ::Steinberg::uidByte(l4, 16), ::Steinberg::uidByte(l4, 8),         \
            ::Steinberg::uidByte(l4, 0)                                                                      \
    }

constexpr char uidByte(uint32 word, int shift) {
    return static_cast<char>(static_cast<unsigned char>((word >> shift) & 0xFFu));
}

// Identifiers are compared as 16 raw bytes; the pointers may be unaligned.
inline bool uidEqual(const void* a, const void* b) {
    return std::memcmp(a, b, 16) == 0;
}

// The 32-character uppercase text form used in host caches ("E831FF31F2D54301928EBBEE25697802").
inline std::string uidToString(const char* uid) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        auto byte = static_cast<unsigned char>(uid[i]);
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 0xF];
    }
    return text;
}

// Reads 32 hex digits (either case, nothing else) into uid; false leaves uid unspecified.
inline bool uidFromString(const std::string& text, char* uid) {
    if (text.size() != 32) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (int i = 0; i < 16; ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        uid[i] = static_cast<char>((hi << 4) | lo);
    }
    return true;
}

// Slots 0-2 of every interface.
class FUnknown {
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
    static constexpr TUID iid = VST3_UID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

// Owning interface pointer. IPtr(p) adopts a reference the caller already owns (a +1 return such as
// createInstance or queryInterface); IPtr::shared(p) adds one of its own to a borrowed pointer.
template <class I> class IPtr {
public:
    IPtr() = default;
    explicit IPtr(I* adopted) : ptr_(adopted) {}
    static IPtr shared(I* borrowed) {
        if (borrowed) borrowed->addRef();
        return IPtr(borrowed);
    }
    IPtr(const IPtr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->addRef();
    }
    IPtr(IPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    IPtr& operator=(IPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~IPtr() { reset(); }

    void reset() {
        if (ptr_) std::exchange(ptr_, nullptr)->release();
    }
    I* get() const { return ptr_; }
    I* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Gives up ownership without releasing (for +1 returns to a caller).
    I* take() { return std::exchange(ptr_, nullptr); }

private:
    I* ptr_ = nullptr;
};

// Asks obj for interface I; an empty pointer when obj is null or does not answer with kResultOk.
template <class I> IPtr<I> queryInterfaceOf(FUnknown* obj) {
    if (!obj) return {};
    void* out = nullptr;
    if (obj->queryInterface(I::iid, &out) != kResultOk || !out) return {};
    return IPtr<I>(static_cast<I*>(out));
}

// Implementation side of queryInterface: answers interface I when iid names it, handing out the
// sub-object reached through Via (for FUnknown and other bases shared by several interfaces).
template <class I, class Via = I, class Self> bool answerInterface(Self* self, const char* iid, void** obj) {
    if (!uidEqual(iid, I::iid)) return false;
    *obj = static_cast<I*>(static_cast<Via*>(self));
    self->addRef();
    return true;
}

} // namespace Steinberg
