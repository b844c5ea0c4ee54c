// Class factory of a plug-in module: describes its classes and creates their instances.
//
// The module's GetPluginFactory creates one factory on the first call and hands out a new
// reference to it on every call. Classes are registered with their 8-bit description; the factory
// answers getClassInfo, getClassInfo2 and getClassInfoUnicode consistently from it (hosts such as
// Ardour require the 8-bit getClassInfo to succeed). Main thread only.
#pragma once

#include "../ipluginbase.h"
#include "fobject.h"

#include <vector>

namespace Steinberg {

class CPluginFactory : public FObject, public IPluginFactory3 {
public:
    // Makes a new object with count 1, or null. context is the pointer given at registration.
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);
    ~CPluginFactory() override;

    // Adds a class; false when its class id is already registered or create is null.
    bool registerClass(const PClassInfo2& info, CreateFunction create, void* context = nullptr);
    bool isClassRegistered(const TUID cid) const;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override;
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    // Creates the object, asks it for iid and hands that reference out; unknown class or interface:
    // kNoInterface and *obj = null.
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult setHostContext(FUnknown* context) override;

    FUnknown* getHostContext() const { return hostContext_.get(); }

private:
    struct ClassEntry {
        PClassInfo2 info;
        CreateFunction create;
        void* context;
    };
    PFactoryInfo factoryInfo_;
    std::vector<ClassEntry> classes_;
    IPtr<FUnknown> hostContext_;
};

} // namespace Steinberg
