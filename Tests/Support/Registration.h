// Once-per-program registration for test fixtures: creator tables and embedded resource directories
// are global to the program and cannot be registered twice, while fixtures are set up once per
// test. A fixture lists what it needs in SetUp; what any fixture registered before is skipped.
//
// Usage:
//     ASSERT_EQ(registerCreatorTablesOnce({coreCreatorTable, myTestTable}), "");
//
// Threads: the test's main thread (fixture set-up).
#pragma once

#include "Core/CApplication.h"
#include "Core/CClassInfo.h"
#include "Core/CConsole.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Support/ErrorText.h"

#include <initializer_list>
#include <set>
#include <string>

namespace qel::test {

// Registers each table not registered by this helper before; returns the error text of the first
// that fails ("" when all are registered).
inline std::string registerCreatorTablesOnce(std::initializer_list<const CCreatorEntry*> tables) {
    static std::set<const CCreatorEntry*> registered;
    for (const CCreatorEntry* table : tables) {
        if (!registered.insert(table).second) continue;
        const std::string text = errorText(registerCreatorTable(table));
        if (!text.empty()) return text;
    }
    return "";
}

// Registers an embedded resource directory unless this helper registered it before.
inline void registerEmbeddedResourcesOnce(const CEmbeddedResource* directory) {
    static std::set<const CEmbeddedResource*> registered;
    if (registered.insert(directory).second) registerEmbeddedResources(directory);
}

// Loads the shared document "SharedData.xml" again, from the embedded `resources`, with the creators
// the fixture registered: the shared object the program's start-up made is dropped first, and the
// console stays quiet. Returns the error text ("" on success, "no application" without one).
inline std::string reloadSharedDocument(const CEmbeddedResource* resources) {
    if (!CApplication::get()) return "no application";
    if (CObject* shared = CObject::getSharedObject()) {
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }
    registerEmbeddedResourcesOnce(resources);
    CConsoleCapture quiet;
    return errorText(CApplication::initSharedObject(CString("SharedData.xml")));
}

} // namespace qel::test
