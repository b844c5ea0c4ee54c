/*
 * Builds the plug-in factory from attributes of the shared object's "project" child. The first
 * getPluginFactory call runs makeFactory, which fills the vendor information and one class entry,
 * then registers createEffect with the factory itself as context. When the host instantiates the
 * class, that pointer leads createEffect back to the host context for the new wrapper.
 * getPluginFactory and releaseModuleFactory share the kept pointer under one mutex.
 */
#include "Audio/VST/CPluginFactoryVST3.h"

#include "Audio/CAudioWrapper.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include <vst3/helpers/pluginfactory.h>

#include <cstring>
#include <mutex>

namespace qel {

using namespace Steinberg;

namespace {

constexpr const char* kProject = "project";
constexpr const char* kAttrVendor = "app-vendor";
constexpr const char* kAttrVendorUrl = "app-vendor-url";
constexpr const char* kAttrVendorEmail = "app-vendor-email";
constexpr const char* kAttrUuid = "plugin-uuid";
constexpr const char* kAttrCategory = "plugin-category-vst3";

std::mutex factoryMutex;
CPluginFactory* moduleFactory = nullptr; // the module's own reference, under factoryMutex

// A missing attribute yields an empty string, so the field it fills ends up all zeros.
std::string projectText(CObject* project, const char* name) {
    const CAttrValue* v = project->findAttr(CString(name));
    return v ? v->getString().toStdString() : std::string();
}

// context: the factory, whose host context (setHostContext) the effect asks for a run loop first.
FUnknown* createEffect(void* context) {
    auto* factory = static_cast<CPluginFactory*>(context);
    // The cast settles which FUnknown base the caller receives: the one reached through
    // IAudioProcessor.
    return static_cast<Vst::IAudioProcessor*>(
        new CAudioWrapperVST3(factory ? factory->getHostContext() : nullptr));
}

CPluginFactory* makeFactory() {
    CObject* shared = CObject::getSharedObject();
    CObject* project = shared ? shared->findChild(CString(kProject)) : nullptr;
    if (!project) return nullptr;
    const CAttrValue* uuidText = project->findAttr(CString(kAttrUuid));
    uint8_t uuid[16] = {};
    // Checked before the factory is allocated, so a missing or malformed id leaves nothing to
    // free.
    if (!uuidText || !parseGUIDString(uuidText->getString(), uuid)) return nullptr;

    PFactoryInfo info{};
    copyFactoryField(projectText(project, kAttrVendor), info.vendor, kVendorField);
    copyFactoryField(projectText(project, kAttrVendorUrl), info.url, kUrlField);
    copyFactoryField(projectText(project, kAttrVendorEmail), info.email, kEmailField);
    info.flags = PFactoryInfo::kUnicode;
    auto* factory = new CPluginFactory(info);

    PClassInfo2 cls{};
    std::memcpy(cls.cid, uuid, sizeof(TUID));
    cls.cardinality = PClassInfo::kManyInstances;
    copyFactoryField(kVstAudioEffectClass, cls.category, PClassInfo::kCategorySize);
    copyFactoryField(projectText(project, kAttrAppName), cls.name, PClassInfo::kNameSize);
    cls.classFlags = 0;
    copyFactoryField(projectText(project, kAttrCategory), cls.subCategories, PClassInfo2::kSubCategoriesSize);
    copyFactoryField(projectText(project, kAttrAppVersion), cls.version, PClassInfo2::kVersionSize);
    copyFactoryField(kVstSdkVersion, cls.sdkVersion, PClassInfo2::kVersionSize);
    factory->registerClass(cls, createEffect, factory);
    return factory;
}

} // namespace

void copyFactoryField(const std::string& text, char* field, int32_t size) {
    if (size <= 0) return;
    std::memset(field, 0, size_t(size));
    // The last byte stays zero as terminator: with size 64, a 70-byte text keeps its first 63
    // bytes.
    std::memcpy(field, text.data(), std::min(text.size(), size_t(size - 1)));
}

IPluginFactory* getPluginFactory() {
    std::lock_guard<std::mutex> guard(factoryMutex);
    if (!moduleFactory) moduleFactory = makeFactory();
    // A failed build is not remembered: the next call runs makeFactory again.
    if (!moduleFactory) return nullptr;
    moduleFactory->addRef();
    return moduleFactory;
}

void releaseModuleFactory() {
    std::lock_guard<std::mutex> guard(factoryMutex);
    if (moduleFactory) moduleFactory->release();
    // With the pointer cleared, a later getPluginFactory builds a new factory instead of handing
    // out the released one.
    moduleFactory = nullptr;
}

} // namespace qel
