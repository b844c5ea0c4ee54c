// qel::CAudioExtParam ("audio:ext-param") and qel::CAudioExtParamList ("audio:ext-param-list"): the
// parameters the plug-in shows to its host.
//
// An external parameter binds one element of one channel group of a live parameter to one host
// parameter. It converts between the host's normalised value (0 to 1) and the parameter's real value
// through the converter of the parameter's element 0, writes host changes into the parameter, makes
// and reads the host's value texts, and reports every change of the bound element that it did not
// make itself to its host bridge (CAudioExtParamHostBridge, declared with the collector), once the
// last open update bracket of the collector has closed.
//
// The list holds its external parameters in the order they were added; that position is the host
// index. The plug-in core finds the list as "plugin.ext-param-list", sets each entry's host index and
// bridge once the tree is built, and the format adapter declares one host parameter per entry.
//
// Attributes, read once in init: "param-collector" (path of the collector, required), "param-name"
// (full name of the parameter), "ext-name" (host title, 1 to 7 characters), "group" and
// "element-index" (0 when absent; negative values are refused).
//
// A "param-name" that names no defined parameter is not an error: the value operations then work
// without info (setNormValue only stores the clamped value, getNormValue and textToNorm answer 0.5,
// the texts are empty and changes are not followed).
//
// Threads: setNormValue runs on the host's audio thread (events applied per chunk) and main thread
// (host edits); the text and label operations on the main thread. Every value operation holds the
// parameter's lock (collector bracket, then the value mutex) for its whole run. onUpdate runs on the
// writer's thread inside the writer's lock and takes no lock of its own. normValue is written under
// the parameter's lock. hostIndex and hostBridge are set once, before processing starts.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParamCollector.h"

#include <atomic>

namespace qel {

inline constexpr const char* kTagExtParam = "audio:ext-param";
inline constexpr const char* kTagExtParamList = "audio:ext-param-list";
// Attributes of an external parameter.
inline constexpr const char* kAttrExtName = "ext-name";
inline constexpr const char* kAttrExtElementIndex = "element-index";
inline constexpr const char* kAttrExtGroup = "group";
inline constexpr const char* kAttrExtParamName = "param-name";

// The longest external name a host parameter may carry.
inline constexpr int32_t kExtNameMaxLength = 7;

class CAudioExtParam : public CObject, public CUpdateListener {
public:
    ~CAudioExtParam() override = default;

    // Reads the attributes, binds the parameter, listens to it and computes the first normalised value.
    [[nodiscard]] CError* init() override;
    // Stops listening, then the base operation.
    void releaseLinks() override;
    // Follows changes of the bound element (a notice of the collector) and reports them to the host.
    void onUpdate(const void* message) override;

    // Host change: clamps to 0..1 (a value that is no number counts as 0), stores it as normValue and
    // writes the bound element; the host is not told of its own edit. outer: a lock the caller holds
    // on the bound parameter (the audio thread's try-locked write), else the parameter's lock is taken.
    void setNormValue(double value, CAudioParamLock* outer = nullptr);
    // Whether `value`, clamped as setNormValue clamps it, is the value the host sees already (call
    // inside the parameter's lock).
    bool holdsNormValue(double value) const;
    // The bound element's default value, normalised (0.5 without info).
    double getNormValue();
    // Unit text of element 0's converter (empty without info).
    CString getLabel();
    // Short display text of a normalised value (clamped first; empty without info).
    CString formatNormValue(double value);
    // Normalised value of a text typed by the user; an unreadable text gives the default (0.5 without
    // info) and, through *ok when given, false (a host then keeps the parameter's value).
    double textToNorm(const CString& text, bool* ok = nullptr);

    static CObject* create() { return new CAudioExtParam(); }

    int32_t group = 0;
    int32_t element = 0;
    CString extName;
    CAudioParamCollector* collector = nullptr;
    CAudioParam* param = nullptr;
    uint32_t hostIndex = 0;
    CAudioExtParamHostBridge* hostBridge = nullptr;
    double normValue = 0.0; // the value as the host sees it
    // normValue as last written, for readers that take no lock (the core's check of a late delivery).
    double latestNormValue() const { return latestNormValue_.load(std::memory_order_acquire); }

private:
    // Recomputes normValue from the bound element and queues it for the host bridge. Runs inside the
    // parameter's lock.
    void refresh();
    void storeNormValue(double value);
    std::atomic<double> latestNormValue_{0.0};
    // The element's default real value (component 0); needs info.
    double defaultReal() const;
};

class CAudioExtParamList : public CObject {
public:
    ~CAudioExtParamList() override = default;

    // Lists a child that is an external parameter.
    [[nodiscard]] CError* onChildAdded(CObject* child) override;
    // Drops a listed child from the list (the others keep their order), then the base operation.
    void removeChild(CObject* child) override;

    int32_t getCount() const { return params.size(); }
    CAudioExtParam* getEntry(int32_t i) const { return params[i]; }

    static CObject* create() { return new CAudioExtParamList(); }

private:
    CArray<CAudioExtParam*> params; // not owned: the children belong to the tree
};

} // namespace qel
