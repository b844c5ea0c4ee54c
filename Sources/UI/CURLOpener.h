// qel::CURLOpener ("ui:url-opener"): opens the web link of its attribute "url" in the desktop's
// default browser when it receives the event "open-url".
//
// The link goes to xdg-open as one argument (argument vector, never a shell), blanks written as "%20";
// every other character stays as it is ("&" included: there is no shell to protect it from). An empty
// link, or one starting with "-" (which xdg-open would read as an option), is not run. The launch does
// not block: the child is watched on the user interface's loop and reaped when it ends. A link that
// cannot be launched (no xdg-open) is logged; the event itself always succeeds.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "Platform/Process.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel {

inline constexpr const char* kTagUrlOpener = "ui:url-opener";
inline constexpr const char* kAttrUrl = "url";
inline constexpr const char* kEventOpenUrl = "open-url";
inline constexpr const char* kUrlOpenerProgram = "xdg-open";
inline constexpr char kErrUrlEmpty[] = "No link to open: the attribute \"url\" is empty.";
inline constexpr char kErrUrlOption[] = "Not opening a link that starts with \"-\": ";
inline constexpr char kErrUrlLaunch[] = "Cannot open the link: ";

class CURLOpener : public CObject {
public:
    CURLOpener() = default;
    // Children still running go on and are reaped in the background.
    ~CURLOpener() override;

    // Hands "url" to the browser; always success.
    [[nodiscard]] virtual CError* onOpenUrl();
    QEL_EVENT_BINDING(CURLOpener, onOpenUrl)

    // The argument the link becomes: blanks as "%20", all else unchanged.
    static std::string encodeLink(const std::string& url);
    // Launches still running.
    size_t runningCount() const { return children.size(); }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CURLOpener(); }

private:
    uint64_t nextLaunch = 1;
    std::vector<std::pair<uint64_t, std::unique_ptr<plat::ChildProcess>>>
        children; // running launches by number
};

// Creator table: "ui:url-opener".
extern const CCreatorEntry urlOpenerCreatorTable[];

} // namespace qel
