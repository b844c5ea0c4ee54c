/*
 * Finds where the running module and its configuration live from the dynamic loader, path text and
 * the environment, with an empty string for no answer. The result of modulePathOf can go to
 * bundlePathOfModule, which only compares text and never touches the disk. The folder functions
 * neither create nor check the folder they name.
 */
#include "Platform/Files.h"

#include <dlfcn.h>

#include <cstdlib>

namespace plat {

std::string modulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

std::string bundlePathOfModule(const std::string& modulePath) {
    // .../<name>.vst3/Contents/<arch>-linux/<file>
    const size_t fileSlash = modulePath.rfind('/');
    // Index 0 is refused too: fileSlash - 1 would wrap to npos and find the same slash again.
    if (fileSlash == std::string::npos || fileSlash == 0) return {};
    const size_t archSlash = modulePath.rfind('/', fileSlash - 1);
    if (archSlash == std::string::npos || archSlash == 0) return {};
    const std::string arch = modulePath.substr(archSlash + 1, fileSlash - archSlash - 1);
    const std::string linuxSuffix = "-linux";
    // The size test rejects a bare "-linux" and keeps the subtraction below from wrapping.
    if (arch.size() <= linuxSuffix.size() ||
        arch.compare(arch.size() - linuxSuffix.size(), linuxSuffix.size(), linuxSuffix) != 0)
        return {};
    const std::string contents = "/Contents";
    if (archSlash < contents.size() ||
        modulePath.compare(archSlash - contents.size(), contents.size(), contents) != 0)
        return {};
    const std::string bundle = modulePath.substr(0, archSlash - contents.size());
    const std::string ext = ".vst3";
    if (bundle.size() <= ext.size() || bundle.compare(bundle.size() - ext.size(), ext.size(), ext) != 0)
        return {};
    return bundle;
}

std::string userConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (xdg && xdg[0] == '/') {
        folder = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) return {};
        folder = home;
        // HOME="/" gives "/.config/", not "//.config/".
        if (folder.back() != '/') folder += '/';
        folder += ".config";
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string localConfigFolder() {
    return "/etc/xdg/";
}

} // namespace plat
