/*
 * Stores a value in one primary form and derives the others when they are read. The set functions
 * write the primary field, if there is one, and then reset the form bits, which discards earlier
 * conversions. The get functions go through convert, which picks a routine by kind and wanted
 * form, lets it fill the matching mutable field and then publishes that form's bit. A field counts
 * only while its bit is set, so fields are written before bits.
 */
#include "Core/CAttrValue.h"

#include "Core/Numeric.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

namespace qel {

// The conversion table: one entry per primary kind (rows) and wanted form (columns). Each entry
// writes the wanted form's field and reports success; an entry for a kind's own form is never called.
struct CAttrConversions {
    using TConvert = bool (*)(const CAttrValue& v);

    static bool fail(const CAttrValue&) { return false; }

    static bool boolToInt(const CAttrValue& v) {
        v.int_ = v.bool_ ? 1 : 0;
        return true;
    }
    static bool boolToString(const CAttrValue& v) {
        v.text_ = v.bool_ ? "true" : "false";
        return true;
    }

    static bool realToBool(const CAttrValue& v) {
        // A magnitude of at least one half is true: 0.4 gives false, -0.5 gives true. NaN fails
        // both comparisons and gives false.
        v.bool_ = (v.real_ >= 0.5 || v.real_ <= -0.5) ? 1 : 0;
        return true;
    }
    static bool realToInt(const CAttrValue& v) {
        v.int_ = roundToInt32(v.real_);
        return true;
    }
    // Exactly four decimals: the value times 10,000, rounded half away from zero.
    static bool realToString(const CAttrValue& v) {
        // For example 1.25 is scaled to 12500 and written as "1.2500".
        v.text_ = CString::fromFixed(roundToInt64(v.real_ * 10000.0), 4);
        return true;
    }

    static bool intToBool(const CAttrValue& v) {
        v.bool_ = v.int_ != 0 ? 1 : 0;
        return true;
    }
    static bool intToReal(const CAttrValue& v) {
        v.real_ = double(v.int_);
        return true;
    }
    static bool intToString(const CAttrValue& v) {
        v.text_ = CString::fromInt(v.int_, 0, 10);
        return true;
    }

    static bool stringToBool(const CAttrValue& v) {
        bool ok = false;
        bool b = v.text_.toBool(false, &ok);
        if (ok) v.bool_ = b ? 1 : 0;
        return ok;
    }
    static bool stringToReal(const CAttrValue& v) {
        bool ok = false;
        const double d = v.text_.toDouble(&ok);
        v.real_ = ok ? d : 0.0;
        return ok;
    }
    static bool stringToInt(const CAttrValue& v) {
        bool ok = false;
        int32_t i = v.text_.toInt(0, &ok);
        if (ok) v.int_ = i;
        return ok;
    }

    // The none entries succeed, so a reader gets false, zero or empty text with ok set to true;
    // the pointer entries fail and set it to false.
    static bool noneToBool(const CAttrValue& v) {
        v.bool_ = 0;
        return true;
    }
    static bool noneToReal(const CAttrValue& v) {
        v.real_ = 0.0;
        return true;
    }
    static bool noneToInt(const CAttrValue& v) {
        v.int_ = 0;
        return true;
    }
    static bool noneToString(const CAttrValue& v) {
        v.text_ = emptyString;
        return true;
    }

    // Indexed by kind_ and then form, so the rows must keep the numbering of Kind; a new kind
    // needs a row here.
    static constexpr TConvert table[6][4] = {
        /* boolean */ {fail, fail, boolToInt, boolToString},
        /* real    */ {realToBool, fail, realToInt, realToString},
        /* integer */ {intToBool, intToReal, fail, intToString},
        /* string  */ {stringToBool, stringToReal, stringToInt, fail},
        /* pointer */ {fail, fail, fail, fail},
        /* none    */ {noneToBool, noneToReal, noneToInt, noneToString},
    };
};

namespace {
constexpr uint8_t formBit(CAttrValue::Form form) {
    // Relies on the has flags following the order of Form: formInt is 2, and 1 << 2 is 0x04,
    // hasInt.
    return uint8_t(1u << form);
}
} // namespace

CAttrValue& CAttrValue::setFromCString(const char* text) {
    setFromString(CString(text));
    return *this;
}

void CAttrValue::setFromString(const CString& text) {
    bool ok = false;
    int32_t i = text.toInt(0, &ok);
    if (ok) {
        // The number must print back to the same text: "42" does and becomes an integer, while
        // "007" would come back as "7" and so stays a string.
        CString decimal = CString::fromInt(i, 0, 10);
        if (decimal.length() == text.length() && decimal == text) {
            setInt(i);
            return;
        }
    }
    if (text.isEmpty()) {
        setNone();
    } else if (text == "true") {
        setBool(true);
    } else if (text == "false") {
        setBool(false);
    } else {
        setString(text);
    }
}

void CAttrValue::setBool(bool value) {
    bool_ = value ? 1 : 0;
    storeKind(kindBool, hasBool);
}

void CAttrValue::setReal(double value) {
    real_ = value;
    storeKind(kindReal, hasReal);
}

void CAttrValue::setInt(int32_t value) {
    int_ = value;
    storeKind(kindInt, hasInt);
}

void CAttrValue::setPointer(void* value) {
    pointer_ = value;
    storeKind(kindPointer, hasPointer);
}

void CAttrValue::setString(const CString& text) {
    // The text may be this value's own, as when the result of getString is stored back; then only
    // the kind changes and the text stays in place.
    if (&text != &text_) text_ = text;
    storeKind(kindString, hasString);
}

void CAttrValue::setNone() {
    // With no form bit set, the old fields remain but are ignored, and the next read converts from
    // none.
    storeKind(kindNone, 0);
}

void CAttrValue::assign(const CAttrValue& other) {
    // Going on with itself as source would lose the literal mark, because keepPlaceBits clears it
    // before it is copied.
    if (&other == this) return;
    // The source may be read by other threads meanwhile: only the forms published by then are copied.
    const uint8_t forms = other.flags_.load(std::memory_order_acquire) & formFlags;
    kind_ = other.kind_;
    if (forms & hasBool) bool_ = other.bool_;
    if (forms & hasReal) real_ = other.real_;
    if (forms & hasInt) int_ = other.int_;
    if (forms & hasString) text_ = other.text_;
    if (forms & hasPointer) pointer_ = other.pointer_;
    keepPlaceBits(forms);
    // Must follow keepPlaceBits, which resets the mark.
    literal_ = other.literal_;
}

bool CAttrValue::convert(Form form) const {
    const uint8_t bit = formBit(form);
    uint8_t f = flags_.load(std::memory_order_acquire);
    if (f & bit) return true;
    // Claim the value's conversion; a reader that finds another one converting waits for it and then
    // takes its published form.
    for (;;) {
        if (f & converting) {
            std::this_thread::yield();
            f = flags_.load(std::memory_order_acquire);
        } else if (flags_.compare_exchange_weak(f, uint8_t(f | converting), std::memory_order_acquire,
                                                std::memory_order_acquire)) {
            break;
        }
        // Both branches above refresh f, so a form published meanwhile by another reader ends the
        // wait without a second conversion. The weak exchange may also fail for no reason, and
        // then the loop just tries again.
        if (f & bit) return true;
    }
    const bool ok = CAttrConversions::table[kind_][form](*this);
    // Publish the form (when it exists) and give up the claim in one release.
    f = flags_.load(std::memory_order_relaxed);
    // An exchange loop instead of a plain store, so that a place bit changed during the conversion
    // is not overwritten. For an integer read as text the flags go from 0x04 to 0x84 while
    // claimed, then to 0x0C.
    while (!flags_.compare_exchange_weak(f, uint8_t((f & ~converting) | (ok ? bit : 0)),
                                         std::memory_order_release, std::memory_order_relaxed)) {
    }
    return ok;
}

bool CAttrValue::getBool(bool* ok) const {
    bool valid = convert(formBool);
    if (ok) *ok = valid;
    return valid && bool_ != 0;
}

double CAttrValue::getReal(bool* ok) const {
    bool valid = convert(formReal);
    if (ok) *ok = valid;
    return valid ? real_ : 0.0;
}

int32_t CAttrValue::getInt(bool* ok) const {
    bool valid = convert(formInt);
    if (ok) *ok = valid;
    return valid ? int_ : 0;
}

const CString& CAttrValue::getString(bool* ok) const {
    bool valid = convert(formString);
    if (ok) *ok = valid;
    // The reference points into this value, so a later store can change the text behind it; a
    // caller that needs the old text must copy it.
    return valid ? text_ : emptyString;
}

} // namespace qel
