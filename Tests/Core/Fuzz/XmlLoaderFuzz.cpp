// libFuzzer target: the compiled-document loader on arbitrary bytes, in place (direct pointer) and
// from copies (plain stream), then every template that loaded makes one object, so that template
// bodies are read too.
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void loadAndInstantiate(qel::CPosInputStream* in) {
    qel::CObject* root = qel::createPlainObject();
    root->initRoot(new qel::CNotifyServer());
    delete root->loadXMLStream(in, qel::CString("fuzz"), true);
    qel::CArray<qel::CString*> names;
    for (auto& entry : root->templates) names.add(entry.key);
    for (qel::CString* name : names) {
        qel::CObject* made = nullptr;
        delete root->createChild(made, *name, qel::CString("made"), true, nullptr);
    }
    root->destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > (1u << 20)) return 0;
    static qel::CObject* shared = [] {
        delete qel::registerCreatorTable(qel::coreCreatorTable);
        qel::CObject* object = qel::createPlainObject();
        qel::CObject::setSharedObject(object);
        object->initRoot(nullptr);
        return object;
    }();
    (void)shared;
    // Exactly the input's bytes, so that a read past them is seen by the sanitizer.
    const std::vector<uint8_t> data(bytes, bytes + size);
    qel::CMemoryReaderStatic inPlace(data.data(), int32_t(size));
    loadAndInstantiate(&inPlace);
    qel::CMemoryReader copied(data.data(), int32_t(size));
    loadAndInstantiate(&copied);
    return 0;
}
