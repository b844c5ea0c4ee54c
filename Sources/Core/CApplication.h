// qel::CApplication: the application object of the loaded library.
//
// Created by the last step of the load-time initialiser (createApplication): it registers the
// creator tables and the embedded resources and loads "SharedData.xml" into the shared object
// ("shared::"). Errors of a creator table or of the shared document go to the console log and do not
// stop start-up; an error of creating the application itself is reported as a fatal error and leaves
// the process without an application, so that every plug-in instance then fails to start.
// Finalised by the first exit action at unload.
//
// Threads: created and finalised on the thread that loads and unloads the library; initRootObject
// runs on the host's main thread.
// Library: qel_core.
#pragma once

#include "Core/CError.h"
#include "Core/CObject.h"

namespace qel {

class CApplication : public CCheckedObject {
public:
    // Registers the creator tables, the embedded resources, then the shared object from "SharedData.xml".
    [[nodiscard]] CError* init();

    // Creates the shared object and fills it from the compiled document name (its init phases only
    // with an empty name). Fails when a shared object exists; a shared object that fails to load stays
    // as far as it was built.
    [[nodiscard]] static CError* initSharedObject(const CString& name);
    // Creates a root object with its own notify server (the root's id 0) and fills it from the compiled
    // document name (its init phases only with an empty name). *root is written only on success; on an
    // error no tree is left behind.
    [[nodiscard]] static CError* initRootObject(CObject** root, const CString& name);

    // Logs and frees the application object.
    static void finalize(CApplication* application);

    // The application object, null before start-up and after a failed one.
    static CApplication* get();
};

// Creates the application (load time); an error is also left to the caller.
[[nodiscard]] CError* createApplication();
// Finalises the application when one exists (unload).
void finalizeApplication();

} // namespace qel
