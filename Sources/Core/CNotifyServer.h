// qel::CNotifyServer: the hub of one object tree, owned by the tree's root.
//
// It numbers the objects of its tree: every object linked into the tree takes the next id, the root
// 0 and the others 1, 2, ... in creation order, never reused. A tree without a server (the shared
// tree) numbers nothing and its objects have id -1.
//
// Threads: takeObjectId may be called from any thread (the counter is taken under a spin lock);
// the server is created and destroyed with its root on the thread that owns the tree.
#pragma once

#include <cstdint>

#include "Core/CPool.h"

namespace qel {

class CNotifyServer : public CCheckedObject {
public:
    CNotifyServer() = default;
    ~CNotifyServer() override = default;

    // The id of the next object of the tree.
    int32_t takeObjectId() {
        idLock_.lock();
        const uint32_t id = nextObjectId_++;
        idLock_.unlock();
        return int32_t(id);
    }

private:
    plat::SpinLock idLock_;
    uint32_t nextObjectId_ = 0;
};

} // namespace qel
