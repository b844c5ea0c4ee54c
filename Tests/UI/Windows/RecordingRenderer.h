// A renderer stand-in for the window tests: records every event a window content runs on it, with its
// parameters as text.
#pragma once

#include "Core/CObject.h"
#include "UI/CWindowContent.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

// One event a renderer received: its name and its parameters as text.
struct Received {
    std::string name;
    std::map<std::string, std::string> params;
    std::string operator[](const std::string& key) const {
        auto it = params.find(key);
        return it == params.end() ? "<absent>" : it->second;
    }
};

constexpr const char* kRecorded[] = {kEventMouseButton,    kEventMouseMove,        kEventMouseWheel,
                                     kEventMouseXButton,   kEventMouseExit,        kEventKeyPress,
                                     kEventPaint,          kEventDropFiles,        kEventUpdatePixelSize,
                                     kEventActivateWindow, kEventDeactivateWindow, kEventCloseWindow};

// A renderer stand-in that records every window event.
class CRecordingRenderer : public CObject {
public:
    std::vector<Received> events;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Received& r : events) out.push_back(r.name);
        return out;
    }
    CError* record(const char* name, CEventParams* params) {
        Received r{name, {}};
        if (params)
            for (auto* node = params->first(); node; node = params->next(node))
                r.params[node->key.toStdString()] = node->value.getString().toStdString();
        events.push_back(std::move(r));
        return nullptr;
    }
    template <size_t I> static CError* handler(CObject* object, CEventParams* params) {
        return static_cast<CRecordingRenderer*>(object)->record(kRecorded[I], params);
    }
    template <size_t... I> static void bindAll(CClassInfo* info, std::index_sequence<I...>) {
        (info->bindEvent(kRecorded[I], &handler<I>), ...);
    }
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        bindAll(info, std::make_index_sequence<std::size(kRecorded)>());
    }
    static CObject* create() { return new CRecordingRenderer(); }
};

// Creator table: "test:renderer".
inline const CCreatorEntry kRecordingRendererTable[] = {
    {"test:renderer", CRecordingRenderer::create, CRecordingRenderer::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel::test
