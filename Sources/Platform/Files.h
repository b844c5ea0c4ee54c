// File-system places of the running plug-in: the module's own path, the VST3 bundle around it and
// the user's and the machine's configuration folders.
// Threads: every function may be called from any thread.
// Library: platform.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The scheme of a URI that names a local file ("file:///home/a.wav").
inline constexpr std::string_view kFileUriScheme = "file://";

// Path of the shared object (or executable) that contains address; empty when unknown.
std::string modulePathOf(const void* address);

// The bundle folder of a module in the Linux VST3 layout "<name>.vst3/Contents/<arch>-linux/<file>",
// without a trailing "/"; empty when the module does not sit in that layout.
std::string bundlePathOfModule(const std::string& modulePath);

// "$XDG_CONFIG_HOME/" when that is an absolute path, else "$HOME/.config/"; empty when neither is set.
std::string userConfigFolder();
// The machine-wide configuration folder "/etc/xdg/".
std::string localConfigFolder();

} // namespace plat
