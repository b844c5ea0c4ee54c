// Points the user preferences folder (XDG_CONFIG_HOME) at "config" inside a fresh temporary folder,
// with no bundle, for the lifetime of the object; restores the variable and removes the folder
// afterwards.
//
// Threads: the test's main thread, while no other thread reads the environment.
#pragma once

#include "Core/CSystem.h"
#include "Support/TempDir.h"

#include <cstdlib>
#include <string>

namespace qel::test {

class CTempPreferencesFolder {
public:
    explicit CTempPreferencesFolder(const char* prefix) : dir(prefix), root(dir.path()) {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld = old != nullptr;
        if (old) saved = old;
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        qel::CSystem::resetBundlePath();
    }
    ~CTempPreferencesFolder() {
        if (hadOld)
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        qel::CSystem::resetBundlePath();
    }
    CTempPreferencesFolder(const CTempPreferencesFolder&) = delete;
    CTempPreferencesFolder& operator=(const CTempPreferencesFolder&) = delete;

private:
    TempDir dir;

public:
    const std::string root; // empty when the folder could not be made

private:
    std::string saved;
    bool hadOld = false;
};

} // namespace qel::test
