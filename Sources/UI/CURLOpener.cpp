/*
 * Turns the event into one launch of the opener program and keeps the process object until the
 * child ends. onOpenUrl encodes and checks the link, starts the child and stores it under a
 * number, by which the exit callback later finds and removes it.
 */
#include "UI/CURLOpener.h"

#include "Core/CConsole.h"
#include "Platform/Window.h"

#include <algorithm>

namespace qel {

CURLOpener::~CURLOpener() = default;

std::string CURLOpener::encodeLink(const std::string& url) {
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

CError* CURLOpener::onOpenUrl() {
    const std::string link = encodeLink(getAttrString(kAttrUrl).toStdString());
    // Tested before the call to front(), which is undefined on an empty string.
    if (link.empty()) {
        writeConsole(kErrUrlEmpty, true);
        return nullptr;
    }
    if (link.front() == '-') {
        writeConsole((std::string(kErrUrlOption) + link).c_str(), true);
        return nullptr;
    }
    std::string error;
    // Drawn before the start because the exit callback captures it, at a point where there is no
    // process object to refer to yet. A failed launch just uses up a number.
    const uint64_t id = nextLaunch++;
    auto child = plat::ChildProcess::start(
        plat::uiRunLoop(), {kUrlOpenerProgram, link}, {},
        [this, id](const plat::ProcessExit&) {
            // Reaped: forget it (this releases the process object, which its callback may do).
            auto it =
                std::find_if(children.begin(), children.end(), [id](const auto& c) { return c.first == id; });
            if (it != children.end()) children.erase(it);
        },
        &error);
    if (!child) {
        writeConsole((std::string(kErrUrlLaunch) + error).c_str(), true);
        return nullptr;
    }
    children.emplace_back(id, std::move(child));
    return nullptr;
}

void CURLOpener::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventOpenUrl, onOpenUrl_binding);
}

const CCreatorEntry urlOpenerCreatorTable[] = {
    {kTagUrlOpener, CURLOpener::create, CURLOpener::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
