#include "Audio/CAudioParamCollector.h"

#include <cstdio>

#include "Core/CConsole.h"

namespace qel {

CAudioParamCollector::~CAudioParamCollector() {
    delete deferred;
}

CError* CAudioParamCollector::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    QEL_TRY_IN(getFullName(), findObjectByAttr<CAudioEnv>(env, CString("env"), true));
    plat::SpinLockGuard guard(bracketLock);
    active = false;
    registryNesting = 0;
    writeNesting = 0;
    return nullptr;
}

void CAudioParamCollector::beginUpdate(EUpdateKind kind) {
    plat::SpinLockGuard guard(bracketLock);
    ++(kind == updateWrite ? writeNesting : registryNesting);
}

void CAudioParamCollector::endUpdate(EUpdateKind kind) {
    for (;;) {
        bracketLock.lock();
        const int32_t writes = writeNesting - (kind == updateWrite ? 1 : 0);
        const int32_t registries = registryNesting - (kind == updateRegistry ? 1 : 0);
        if (writes > 0 || registries > 0 || !deferred) {
            writeNesting = writes;
            registryNesting = registries;
            bracketLock.unlock();
            return;
        }
        // The last open bracket with notifications waiting: the counts stay as they are while this
        // thread delivers, so brackets that listeners open and close meanwhile never deliver by
        // themselves; what they queue is picked up by the next round.
        CArray<TDeferredNotification>* list = deferred;
        deferred = nullptr;
        bracketLock.unlock();
        for (const TDeferredNotification& n : *list) n.listener->onExtParamValue(n.code, n.value);
        delete list;
    }
}

void CAudioParamCollector::queueNotification(CAudioExtParamHostBridge* listener, uint32_t code,
                                             double value) {
    plat::SpinLockGuard guard(bracketLock);
    if (!deferred) deferred = new CArray<TDeferredNotification>();
    deferred->add(TDeferredNotification{listener, code, value});
}

int32_t CAudioParamCollector::openBrackets() {
    plat::SpinLockGuard guard(bracketLock);
    return writeNesting + registryNesting;
}

void CAudioParamCollector::setRemap(const CString& oldName, const CString& newName) {
    remaps.findOrInsert(oldName)->value = newName;
}

CString CAudioParamCollector::resolveRemappedName(const CString& name) const {
    // A chain without a cycle passes every entry at most once.
    const CString* current = &name;
    for (int64_t steps = 0; steps <= int64_t(remaps.size()); ++steps) {
        const auto* node = remaps.find(*current);
        if (!node) return *current;
        current = &node->value;
    }
    char line[1024];
    std::snprintf(line, sizeof line, "Parameter remap cycle at '%s'; the name is used unchanged.",
                  name.toStdString().c_str());
    writeConsole(line, true);
    return name;
}

bool CAudioParamCollector::isNameRemapped(const CString& name) const {
    const auto* node = remaps.find(name);
    return node && !(node->value == name);
}

} // namespace qel
