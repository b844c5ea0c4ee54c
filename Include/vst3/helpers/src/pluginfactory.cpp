/*
 * Keeps a table of class descriptions with their create functions, and serves it to the host as
 * class listings and new instances. registerClass fills the table; the getClassInfo variants then
 * describe an entry by index in three formats, and createInstance looks an entry up by class id.
 * Indexes follow the order of registration.
 */
#include "vst3/helpers/pluginfactory.h"

#include "vst3/helpers/strings.h"

namespace Steinberg {

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo_(info) {}

CPluginFactory::~CPluginFactory() = default;

// Refuses a null create function or a class id already in the table, so a lookup by id has one
// possible match. context is kept as a plain pointer and handed to create for each instance, so it
// must outlive the registration.
bool CPluginFactory::registerClass(const PClassInfo2& info, CreateFunction create, void* context) {
    if (!create || isClassRegistered(info.cid)) return false;
    classes_.push_back({info, create, context});
    return true;
}

bool CPluginFactory::isClassRegistered(const TUID cid) const {
    for (const ClassEntry& entry : classes_)
        if (uidEqual(entry.info.cid, cid)) return true;
    return false;
}

tresult CPluginFactory::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IPluginFactory>(this, iid, obj) ||
        answerInterface<IPluginFactory>(this, iid, obj) || answerInterface<IPluginFactory2>(this, iid, obj) ||
        answerInterface<IPluginFactory3>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    *info = factoryInfo_;
    return kResultOk;
}

int32 CPluginFactory::countClasses() {
    return static_cast<int32>(classes_.size());
}

tresult CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
    if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
    const PClassInfo2& src = classes_[static_cast<size_t>(index)].info;
    *info = PClassInfo{};
    // The older, smaller description is filled field by field from the stored PClassInfo2.
    std::memcpy(info->cid, src.cid, sizeof(TUID));
    info->cardinality = src.cardinality;
    std::memcpy(info->category, src.category, sizeof info->category);
    std::memcpy(info->name, src.name, sizeof info->name);
    return kResultOk;
}

tresult CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
    *info = classes_[static_cast<size_t>(index)].info;
    return kResultOk;
}

tresult CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
    const PClassInfo2& src = classes_[static_cast<size_t>(index)].info;
    *info = PClassInfoW{};
    std::memcpy(info->cid, src.cid, sizeof(TUID));
    info->cardinality = src.cardinality;
    std::memcpy(info->category, src.category, sizeof info->category);
    // The stored text is 8-bit and the target fields are wide, so strings are converted rather
    // than copied. The size passed to field8ToString is in source bytes, the one passed to
    // utf8ToField in target characters.
    utf8ToField(field8ToString(src.name, sizeof src.name), info->name, PClassInfo::kNameSize);
    info->classFlags = src.classFlags;
    std::memcpy(info->subCategories, src.subCategories, sizeof info->subCategories);
    utf8ToField(field8ToString(src.vendor, sizeof src.vendor), info->vendor, PClassInfo2::kVendorSize);
    utf8ToField(field8ToString(src.version, sizeof src.version), info->version, PClassInfo2::kVersionSize);
    utf8ToField(field8ToString(src.sdkVersion, sizeof src.sdkVersion), info->sdkVersion,
                PClassInfo2::kVersionSize);
    return kResultOk;
}

// Clears obj before the other checks, so a failed call leaves null there. An unknown class id and
// an interface the object lacks both end in kNoInterface.
tresult CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return kInvalidArgument;
    for (const ClassEntry& entry : classes_) {
        if (!uidEqual(entry.info.cid, cid)) continue;
        // create hands over one reference, which belongs to this function until the release below.
        FUnknown* instance = entry.create(entry.context);
        if (!instance) return kOutOfMemory;
        tresult result = instance->queryInterface(iid, obj);
        // After a successful query the caller's reference keeps the object alive. After a failed
        // one this drops the creation reference, so the unwanted object is not leaked.
        instance->release();
        if (result != kResultOk) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    return kNoInterface;
}

tresult CPluginFactory::setHostContext(FUnknown* context) {
    // Replaces the context held before; passing null just lets it go.
    hostContext_ = IPtr<FUnknown>::shared(context);
    return kResultOk;
}

} // namespace Steinberg
