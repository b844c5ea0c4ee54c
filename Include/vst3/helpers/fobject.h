// Reference-counted base object of the helper classes.
//
// A class that derives from FObject and from one or more interfaces declares addRef, release and
// queryInterface once; that one declaration fills the slots of every interface base, so the object
// keeps a single count whichever interface pointer a host holds. New objects start at count 1 and
// delete themselves when the count reaches 0. Counting is atomic: hosts release from any thread.
#pragma once

#include "../funknown.h"

#include <atomic>

namespace Steinberg {

class FObject {
public:
    FObject() = default;
    FObject(const FObject&) = delete;
    FObject& operator=(const FObject&) = delete;
    virtual ~FObject() = default;

    virtual uint32 addRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual uint32 release() {
        uint32 count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) delete this;
        return count;
    }
    uint32 getRefCount() const { return refCount_.load(std::memory_order_relaxed); }

    // Run-time type names: a class answers its own name, then asks its base with askBaseClass.
    virtual FIDString isA() const { return "FObject"; }
    virtual bool isTypeOf(FIDString name, bool askBaseClass = true) const {
        (void)askBaseClass;
        return std::strcmp(name, "FObject") == 0;
    }

    // Change notification: called after the object's observable value changed.
    virtual void changed() {}

private:
    std::atomic<uint32> refCount_{1};
};

} // namespace Steinberg
