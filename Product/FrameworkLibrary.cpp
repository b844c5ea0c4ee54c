// The product's part of the framework library: the creator tables of every layer the library holds,
// in the order the application registers them. (The embedded resources are generated beside this.)
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Filters/CAudioFilterCreators.h"
#include "Audio/Processes/AudioGraphCreators.h"
#include "Core/CObject.h"
#include "Core/CRuntimeObjects.h"
#include "Other/CParamInterface.h"
#include "UI/CDynList.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CStyle.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUIParam.h"
#include "UI/CURLOpener.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"

// A const array at namespace scope has internal linkage in C++, so without this declaration ahead
// of the definition other source files could not link to the list. Both lines must keep the same
// type.
extern const qel::CCreatorEntry* const productCreatorTables[];
// The closing nullptr marks the end: the declaration gives no length, so code elsewhere cannot
// take sizeof and has to walk the pointers until null. New tables go before it, at the place where
// their layer should be registered; such a walk would not reach an entry behind it. The list holds
// pointers, so the tables must live as long as it is in use.
const qel::CCreatorEntry* const productCreatorTables[] = {
    // clang-format off
    qel::coreCreatorTable,
    qel::runtimeCreatorTable,
    qel::audioParamCreatorTable,
    qel::audioLiveParamCreatorTable,
    qel::audioVizCreatorTable,
    qel::audioFilterCreatorTable,
    qel::audioGraphCreatorTable,
    qel::channelCreatorTable,
    qel::audioInterfaceBaseCreatorTable,
    qel::audioInterfaceClientCreatorTable,
    qel::updateTimerCreatorTable,
    qel::vizExchangeCreatorTable,
    qel::uiEventBridgeCreatorTable,
    qel::windowSharedDataCreatorTable,
    qel::windowRendererCreatorTable,
    qel::globalSettingsCreatorTable,
    qel::intervalTimerCreatorTable,
    qel::urlOpenerCreatorTable,
    qel::windowOpenerCreatorTable,
    qel::windowCloserCreatorTable,
    qel::viewCreatorTable,
    qel::valueListCreatorTable,
    qel::dynListCreatorTable,
    qel::uiParamCreatorTable,
    qel::paletteCreatorTable,
    qel::styleCreatorTable,
    qel::resourceObjectCreatorTable,
    qel::controlsCreatorTable,
    nullptr,
    // clang-format on
};
