#include "Core/CApplication.h"

#include "Core/CClassInfo.h"
#include "Core/CConsole.h"
#include "Core/CResourceReader.h"
#include "Core/CRuntimeObjects.h"
#include "Core/CStartup.h"
#include "Core/CSystem.h"

// Defined by the product's library: its embedded resources in directory order, and its creator
// tables in registration order (ended by a null entry). A program without them starts with the
// core's own creator tables and no resources.
[[gnu::weak]] extern const qel::CEmbeddedResource productResources[];
[[gnu::weak]] extern const qel::CCreatorEntry* const productCreatorTables[];

namespace qel {

namespace {

constexpr char kErrSharedExists[] = "@qelstr_CApplication_initSharedObject Shared object already exists.";
constexpr char kErrNoShared[] = "@qelstr_CApplication_initRootObject No shared object created.";
constexpr char kSharedDocument[] = "SharedData.xml";

CApplication* application = nullptr;

// The core's own creator tables, for a program without the product's list.
const CCreatorEntry* const kCoreCreatorTables[] = {coreCreatorTable, runtimeCreatorTable, nullptr};

// Loads a compiled document into root: its attributes and children, and the phases of both.
[[nodiscard]] CError* loadDocument(CObject* root, const CString& name) {
    QEL_TRY(root->loadXMLData(name, true));
    return nullptr;
}

// The init phases of an object filled without a document, stopping at the first error.
[[nodiscard]] CError* runPhases(CObject* object) {
    QEL_TRY(object->init());
    QEL_TRY(object->postInit());
    QEL_TRY(object->initChilds());
    return nullptr;
}

} // namespace

CError* CApplication::init() {
    writeConsole("Initializing application...");
    // "release-child-bridged" is bound in the default class-info record when the record is made.
    const CCreatorEntry* const* tables = productCreatorTables ? productCreatorTables : kCoreCreatorTables;
    for (; *tables; ++tables) {
        if (CError* error = registerCreatorTable(*tables)) CError::printAndDelete(error);
    }
    if (productResources) registerEmbeddedResources(productResources);
    if (CError* error = initSharedObject(CString(kSharedDocument))) CError::printAndDelete(error);
    return nullptr;
}

CError* CApplication::initSharedObject(const CString& name) {
    if (CObject::getSharedObject()) return QEL_RAISE(kErrSharedExists);
    CObject* shared = createPlainObject();
    // Published before the document loads: "shared::" paths of that document reach it.
    CObject::setSharedObject(shared);
    shared->initRoot(nullptr);
    if (!name.isEmpty()) {
        QEL_TRY(loadDocument(shared, name));
        return nullptr;
    }
    QEL_TRY(runPhases(shared));
    return nullptr;
}

CError* CApplication::initRootObject(CObject** root, const CString& name) {
    if (!CObject::getSharedObject()) return QEL_RAISE(kErrNoShared);
    CObject* object = createPlainObject();
    object->initRoot(new CNotifyServer());
    CError* error = name.isEmpty() ? runPhases(object) : loadDocument(object, name);
    if (error) {
        object->destroy();
        return QEL_WRAP(error);
    }
    *root = object;
    return nullptr;
}

void CApplication::finalize(CApplication* app) {
    writeConsole("Finalizing application...");
    delete app;
}

CApplication* CApplication::get() {
    return application;
}

CError* createApplication() {
    CSystem::initBundlePath();
    application = new CApplication();
    if (CError* error = application->init()) {
        CApplication::finalize(application);
        application = nullptr;
        return QEL_WRAP(error);
    }
    return nullptr;
}

void finalizeApplication() {
    if (!application) return;
    CApplication::finalize(application);
    application = nullptr;
}

namespace {

// A failure is fatal: it goes to the console log and to standard error, and no application exists.
void startApplication() {
    if (CError* error = createApplication()) CSystem::showErrorMessage(error);
}

} // namespace

QEL_LOAD_ACTION(applicationAction, kStepApplication, startApplication, finalizeApplication);

} // namespace qel
