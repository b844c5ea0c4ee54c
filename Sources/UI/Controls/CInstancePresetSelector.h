// qel::CInstancePresetSelector ("ui:instance-preset-selector"): shows the name of the instance's current
// program (the current preset of the registry's "Session Bank", the host's program list), renames it in
// place and steps to the previous or next program.
//
// It listens to the registry named by "param-registry" through the interface client ("interface-client");
// every "update-registry" of the Session Bank (factory lists are ignored) replaces the program names and
// the current index and puts the current program's display name (the text after the first ":") into the
// readout's "title" ("preset-name-readout"), the empty text when there is no current program. The steps
// ("next-preset", "prev-preset") wrap around and send "set-current-program"; an edit of the readout
// ("text-changed") sends "rename-preset" with the text as accepted. The selector never changes its own
// index: the registry's next update brings it. Until it comes, a further step goes on from the program
// asked for, so that every press steps once (two presses of a double click step two programs); an update
// that tells the program shown again leaves the steps waiting.
//
// The client and the readout are references the document must provide: one that does not resolve logs
// "NULL pointer usage detected!" with the names, and the step that needed it is skipped.
//
// Threads: the user-interface thread only.
// Library: qel_controls.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/Controls/CReadOut.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagInstancePresetSelector = "ui:instance-preset-selector";
// The source path the selector's bindings and operations report.
inline constexpr char kInstancePresetSelectorSourcePath[] = "Sources/UI/Controls/CInstancePresetSelector";

class CInstancePresetSelector : public CView, public CParamInterfaceRegistryListener {
public:
    static constexpr const char* kAttrPresetNameReadout = "preset-name-readout";
    static constexpr const char* kEventNextPreset = "next-preset";
    static constexpr const char* kEventPrevPreset = "prev-preset";

    CInstancePresetSelector() = default;
    ~CInstancePresetSelector() override;

    // The view's init, then the client and readout references (the readout's "text-changed" routed to
    // the selector's).
    [[nodiscard]] CError* init() override;
    // The view's children, then the registry named by "param-registry" is listened to.
    [[nodiscard]] CError* initChilds() override;
    // Stops listening to the registry.
    void releaseLinks() override;

    void onRegistryReady() override {}
    // Session Bank updates (factoryList false) replace the names and the index and refresh the readout.
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CArray<CString*>& names,
                          uint32_t currentIndex) override;

    [[nodiscard]] virtual CError* onNextPreset();
    [[nodiscard]] virtual CError* onPrevPreset();
    [[nodiscard]] virtual CError* onTextChanged();
    QEL_VIEW_EVENT_BINDING_AT(CInstancePresetSelector, onNextPreset, kInstancePresetSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CInstancePresetSelector, onPrevPreset, kInstancePresetSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CInstancePresetSelector, onTextChanged, kInstancePresetSelectorSourcePath)

    // The readout's "title": the current program's display name, or the empty text.
    [[nodiscard]] CError* updateReadout();

    // The program after c of n (-1 gives 0, the last wraps to 0) and before it (0 and -1 wrap to n - 1,
    // beyond n gives 0).
    static int32_t nextProgram(int32_t current, int32_t count);
    static int32_t prevProgram(int32_t current, int32_t count);

    int32_t getCurrentProgram() const { return currentProgram; }
    const CArray<CString*>& getProgramNames() const { return programNames; }
    // kNoChannelId while the selector listens to no registry.
    uint32_t getRegistryListenerId() const { return registryListenerId; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CInstancePresetSelector(); }

private:
    // Sends "set-current-program" for the program index (nothing without a listener id or programs).
    void stepTo(int32_t index);
    // Where the next step starts: the program asked for last while its answer is on its way, else the
    // current one.
    int32_t stepOrigin() const;

    uint32_t registryListenerId = kNoChannelId;
    int32_t currentProgram = -1;
    // The programs steps asked for whose answers have not come, oldest first: each press steps once more,
    // also when presses come faster than the registry answers (a double click).
    CArray<int32_t> askedPrograms;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CTarget<CReadOut*> readout;
    CArray<CString*> programNames; // owned
};

} // namespace qel
