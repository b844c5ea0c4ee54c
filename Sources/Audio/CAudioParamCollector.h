// qel::CAudioParamCollector: the directory of the live parameters of one plug-in instance (tag
// "audio:param-collector", the object "param-collector" of the instance root, "env" naming the
// instance's CAudioEnv). It owns the update bracket with its deferred notifications and the
// definition-name remap table, and is the notifier every parameter write reports to.
//
// Update bracket: every parameter write runs between beginUpdate and endUpdate (kind write); the
// registry's multi-parameter operations open the registry kind around theirs. Notifications queued
// with queueNotification while any bracket of either kind is open, on any thread, are delivered by the
// call that closes the last open bracket, in queue order, outside the bracket lock; what listeners
// queue during that delivery is delivered by the same call.
//
// Threads: the bracket lock is a spin lock held only to count or to swap the deferred list; brackets
// may be opened and closed from any thread. The remap table is written while processes are
// instantiated (main thread, set-up) and read without a lock afterwards.
#pragma once

#include "Audio/CAudioEnv.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

inline constexpr const char* kTagParamCollector = "audio:param-collector";

// Receives host value notifications of external parameters once the outermost update bracket of a
// change has closed. The plug-in core implements it and hands the value on to the format adapter.
class CAudioExtParamHostBridge {
public:
    virtual ~CAudioExtParamHostBridge() = default;
    virtual void onExtParamValue(uint32_t hostIndex, double normValue) = 0;
};

struct TDeferredNotification {
    CAudioExtParamHostBridge* listener;
    uint32_t code;
    double value;
};

// Objects the collector's operations involve that later parts of the parameter system define.
class CAudioParamRegistry;
class CAudioParamUndoData;

class CAudioParamCollector : public CObject, public CUpdateNotifier {
public:
    enum EUpdateKind : uint32_t { updateWrite = 0, updateRegistry = 1 };

    ~CAudioParamCollector() override;
    // Resolves "env"; clears the active flag and both nesting counts.
    [[nodiscard]] CError* init() override;

    // --- Update bracket ---------------------------------------------------------------------------
    void beginUpdate(EUpdateKind kind);
    void endUpdate(EUpdateKind kind);
    void queueNotification(CAudioExtParamHostBridge* listener, uint32_t code, double value);
    // Open brackets of both kinds together (tests and diagnostics).
    int32_t openBrackets();

    // --- Definition-name remaps -------------------------------------------------------------------
    // Sets the entry of oldName (a later remap of the same name overwrites it). Set-up only.
    void setRemap(const CString& oldName, const CString& newName);
    // Follows the remap table from name to the end of its chain. A chain that comes back to a name it
    // has passed (a cycle) cannot end: the console gets a line naming the name and the name is used
    // unchanged.
    CString resolveRemappedName(const CString& name) const;
    // True when the table maps the name to a different name.
    bool isNameRemapped(const CString& name) const;

    static CObject* create() { return new CAudioParamCollector(); }

    bool active = false;
    CAudioEnv* env = nullptr;

private:
    plat::SpinLock bracketLock;
    int32_t registryNesting = 0;
    int32_t writeNesting = 0;
    CArray<TDeferredNotification>* deferred = nullptr;
    CTreeMap<CString, CString> remaps;
};

} // namespace qel
