// qel::CAttrValue: the typed value of every object attribute and event parameter.
//
// A value has one primary kind (boolean, real, integer, string, pointer or none) and caches the
// other forms that readers asked for: a form is converted from the primary value once, on its first
// read, and kept until new content is stored. Text is typed when stored (setFromString): the exact
// decimal form of an integer becomes an integer, "true" and "false" booleans, empty text none.
//
// Besides its content a value carries two bits about its place in the owning object: whether its
// attribute handler has been looked up (and which one), and whether it waits in the owner's list of
// deferred handlers. Storing new content keeps them.
//
// Threads: storing belongs to the map's owner, one thread at a time. Reading may happen on many
// threads at once (the shared document's definitions are read by every instance, also on audio
// threads): a form is converted by one reader at a time and published with its flag (release store,
// acquire load), so a reader either finds the form complete or converts it. A reader that finds
// another thread converting the same value spins until it has finished (a few instructions; no lock,
// no allocation beyond the converted text's own).
// Library: qel_core.
#pragma once

#include "Core/CString.h"
#include "Core/CTreeMap.h"

#include <atomic>

namespace qel {

class CError;
class CObject;
class CAttrValue;

// Handler of one attribute of a class: runs after a new value was stored.
using TAttrHandler = CError* (*)(CObject* object, CAttrValue* value);

class CAttrValue {
public:
    enum Kind : uint8_t {
        kindBool = 0,
        kindReal = 1,
        kindInt = 2,
        kindString = 3,
        kindPointer = 4,
        kindNone = 5
    };
    // Forms a reader can ask for, in the column order of the conversion table.
    enum Form : uint8_t { formBool = 0, formReal = 1, formInt = 2, formString = 3 };
    enum Flags : uint8_t {
        hasBool = 0x01,
        hasReal = 0x02,
        hasInt = 0x04,
        hasString = 0x08,
        hasPointer = 0x10,
        formFlags = 0x1F,
        queued = 0x20,          // waits in the owner's deferred-handler list
        handlerLookedUp = 0x40, // `handler` holds the class's handler (null: the class has none)
        converting = 0x80       // a reader is writing a converted form (held only inside convert)
    };

    CAttrValue() = default;
    // A copy is a fresh value (not queued, handler not looked up) with the source's content.
    CAttrValue(const CAttrValue& other) { assign(other); }
    // Typed copy: takes the content of other, keeps this value's queued and handler bits.
    CAttrValue& operator=(const CAttrValue& other) {
        assign(other);
        return *this;
    }

    Kind kind() const { return Kind(kind_); }
    uint8_t flags() const { return uint8_t(flags_.load(std::memory_order_acquire) & ~converting); }
    bool isNone() const { return kind_ == kindNone; }

    // --- Storing ------------------------------------------------------------------------------
    // Stores text, typed: exact decimal integer -> integer; empty -> none; "true"/"false" ->
    // boolean; anything else -> string.
    void setFromString(const CString& text);
    // The same for NUL-terminated 8-bit text; returns this value.
    CAttrValue& setFromCString(const char* text);
    void setBool(bool value);
    void setReal(double value);
    void setInt(int32_t value);
    void setPointer(void* value);
    // Stores text as a string without typing it.
    void setString(const CString& text);
    // Stores text as a string marked literal (see isLiteral); any other store clears the mark.
    void setLiteralString(const CString& text) {
        setString(text);
        literal_ = true;
    }
    // Text that must never be expanded ("{...}" stays as written), for example what a user typed.
    bool isLiteral() const { return literal_; }
    void setNone();
    // Typed copy (see operator=); other may be this value.
    void assign(const CAttrValue& other);

    // --- Reading ------------------------------------------------------------------------------
    // Each reader answers from the cached form, or converts once and caches; a conversion that
    // fails gives the reader's default (false, 0.0, 0, empty text, null) and is tried again at the
    // next read. ok, when given, tells whether the form exists.
    bool getBool(bool* ok = nullptr) const;
    double getReal(bool* ok = nullptr) const;
    int32_t getInt(bool* ok = nullptr) const;
    // A reference to the cached text, or to the shared empty string.
    const CString& getString(bool* ok = nullptr) const;
    // The pointer of a pointer value, else null.
    void* getPointer() const { return kind_ == kindPointer ? pointer_ : nullptr; }

    // --- Place in the owning object (used by the object model) --------------------------------
    CAttrValue* next = nullptr; // link in the owner's deferred-handler list
    TAttrHandler handler = nullptr;
    void setFlagBits(uint8_t bits) { flags_.fetch_or(bits, std::memory_order_relaxed); }
    void clearFlagBits(uint8_t bits) { flags_.fetch_and(uint8_t(~bits), std::memory_order_relaxed); }

    // Makes the wanted form valid if the conversion table allows; true when it is valid.
    bool convert(Form form) const;

private:
    friend struct CAttrConversions;
    void storeKind(Kind kind, uint8_t formBit) {
        kind_ = kind;
        keepPlaceBits(formBit);
    }
    // New content: the place bits stay, the form bits become formBits.
    void keepPlaceBits(uint8_t formBits) {
        const uint8_t place = flags_.load(std::memory_order_relaxed) & (queued | handlerLookedUp);
        flags_.store(uint8_t(place | formBits), std::memory_order_release);
        literal_ = false;
    }

    mutable double real_ = 0.0;
    void* pointer_ = nullptr;
    mutable int32_t int_ = 0;
    mutable CString text_;
    mutable uint8_t bool_ = 0;
    uint8_t kind_ = kindNone;
    mutable std::atomic<uint8_t> flags_{0};
    // Set only with the text on the owner's thread (never by a conversion), so a plain flag.
    bool literal_ = false;
};

// Attribute map of an object: name to typed value, in CString::compare order of the names.
// findOrInsert / findOrInsertC give a name's value, inserting one of kind none when absent.
using CAttrMap = CTreeMap<CString, CAttrValue>;

// Parameters of one event: created empty by whoever raises the event, filled by name, passed by
// pointer to the handlers and freed by its creator.
class CEventParams : public CAttrMap {
public:
    static void* operator new(std::size_t n) { return poolAlloc(n); }
    static void operator delete(void* p) {
        if (p) poolFree(p);
    }
};

} // namespace qel
