// qel::CParamBridge ("ui:param-bridge"): the user-interface copy of one audio-side parameter.
//
// Through the interface client named by "interface-client" the bridge listens to the parameter named
// by "param", keeps its information and the values of every channel group, converts values between
// normalised, real, displayed and text form with the parameter's converters, and sends changes,
// group copies and resets back under the right undo entries. Every change is echoed at once into the
// local values (posting "param-change" with "group", "element-offset", "element-count" and
// "is-replacing") and the connector is asked to poll, so the audio side's answer follows quickly.
//
// Groups: a single-group parameter maps every group to 0. Outside values (presets, states, hosts):
// a negative group or element reads the defaults and writes nothing; a data-item index that is not
// finite or names no item gives the empty item. Value records hold four values per element; the
// operations on them refuse larger element sizes with a console line.
//
// Without information every read gives zeros (0.5 for a default normalised value) and empty texts,
// and writes and resets do nothing.
//
// Also here: the process-wide empty byte array (made at load, freed at unload, read-only between).
//
// Threads: the user-interface thread only; no lock of its own.
// Library: qel_ui.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CTarget.h"

namespace qel {

inline constexpr const char* kTagParamBridge = "ui:param-bridge";
inline constexpr const char* kAttrParam = "param";
inline constexpr const char* kEventReset = "reset";
inline constexpr const char* kEventParamChange = "param-change";
inline constexpr const char* kParamGroup = "group";
inline constexpr const char* kParamElement = "element";
inline constexpr const char* kParamElementOffset = "element-offset";
inline constexpr const char* kParamElementCount = "element-count";
inline constexpr const char* kParamIsReplacing = "is-replacing";
inline constexpr const char* kParamUndoId = "undo-id";
inline constexpr const char* kParamDoCreateUndo = "do-create-undo";
inline constexpr const char* kParamUseFirstElement = "use-first-element";
// Undo titles: "<name> change (<groups>)", "<name> reset (<group>)".
inline constexpr const char* kTitleChange = " change";
inline constexpr const char* kTitleReset = " reset";
// The console line of a record operation on an element size above four.
inline constexpr const char* kErrRecordTooSmall =
    "Parameter %s: element size %d does not fit a four-value record.";

// Values per element that a value record holds.
inline constexpr int32_t kRecordValues = 4;

// The shared empty byte array: the data item the bridge returns for an element out of range.
const CArray<uint8_t>& paramBridgeEmptyBytes();

class CParamBridge : public CObject, public CParamInterfaceParamListener {
public:
    ~CParamBridge() override;

    [[nodiscard]] CError* init() override;
    // Unlistens and removes a held undo entry while the client still resolves.
    void releaseLinks() override;

    [[nodiscard]] virtual CError* attrParam(CAttrValue* value);
    [[nodiscard]] virtual CError* onReset(CEventParams* params);
    QEL_ATTR_BINDING(CParamBridge, attrParam)
    QEL_EVENT_BINDING_PARAMS(CParamBridge, onReset)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CParamBridge(); }

    [[nodiscard]] CError* onParamInfoUpdate(CInputStream& stream) override;
    void onParamUpdate(const CAudioParamUpdate& update) override;

    // --- Reading ----------------------------------------------------------------------------------
    int32_t getElementCount(int32_t group) const;
    int32_t getElementSize() const { return info ? info->elementSize : 0; }
    // Copies the element's values (its defaults when absent); returns the element size.
    int32_t getRealValues(int32_t group, int32_t element, double* out) const;
    int32_t getNormValues(int32_t group, int32_t element, double* out) const;
    double getDefaultValue(int32_t element, int32_t index) const;
    double getDefaultNormValue(int32_t element, int32_t index) const;
    void getValueText(int32_t group, int32_t element, int32_t index, CString& out, int32_t mode) const;
    const CArray<uint8_t>& getDataItem(int32_t group, int32_t element, int32_t index) const;

    // --- Conversions (converter of the value index) ----------------------------------------------
    double normToReal(int32_t index, double norm) const;
    double realToNorm(int32_t index, double real) const;
    double normToDisplay(int32_t index, double norm) const;
    double displayToNorm(int32_t index, double display) const;
    double textToReal(const CString& text, int32_t index, bool* ok = nullptr) const;
    void realToText(CString& out, int32_t index, int32_t mode, double real) const;
    void normToText(CString& out, int32_t index, int32_t mode, double norm) const;

    // --- Writing ----------------------------------------------------------------------------------
    void setValues(int32_t group, int32_t firstElement, int32_t count, const double* values, bool isReplacing,
                   bool echo);
    void setRealValues(int32_t group, int32_t element, const double* values);
    void setNormValues(int32_t group, int32_t element, const double* values);
    // records: count records of kRecordValues values each.
    void setNormValuesRange(int32_t group, int32_t firstElement, int32_t count, const double* records,
                            bool isReplacing);
    void setTextValue(int32_t group, int32_t element, int32_t index, const CString& text);
    void setRawValue(int32_t group, int32_t element, int32_t index, const CArray<uint8_t>& bytes);
    void changeParam(int32_t sourceGroup, int32_t targetGroup, uint32_t undoId);
    void resetParam(uint32_t group, uint32_t element, uint32_t undoId, bool createUndo, bool useFirstElement);
    void beginChange(int32_t group, uint8_t mergeFlag, uint32_t mergeKey, const CArray<int32_t>* groups,
                     bool skip);
    void setUndoId(uint32_t id);
    void submitUndo();

    // --- State ------------------------------------------------------------------------------------
    const CAudioParamInfo* getInfo() const { return info; }
    bool isSingleGroup() const { return info && info->isSingleGroup; }
    int32_t effectiveGroup(int32_t group) const { return isSingleGroup() ? 0 : group; }
    CAudioInterfaceClient* getClient() { return interfaceClient.resolve(); }
    uint32_t getUndoId() const { return undoId; }
    bool isChanged() const { return changed; }
    void setChanged(bool value) { changed = value; }
    uint32_t getListenerId() const { return listenerId; }
    const CAudioParamStorage& getValues() const { return values; }
    // The console line for a record operation that cannot hold the element size; true when it fits.
    bool checkRecordFits() const;

private:
    CAudioParamConverter* converterOf(int32_t index) const;
    const double* defaultsOf(int32_t element) const;
    // Pointer to the stored element, or null when its group or element does not exist.
    const double* storedElement(int32_t group, int32_t element) const;
    CString groupTitle(int32_t group, const CArray<int32_t>* groups);
    void pollNow();

    uint32_t listenerId = kNoChannelId;
    bool changed = false;
    CAudioParamInfo* info = nullptr; // owned
    CAudioParamStorage values;
    uint32_t undoId = kNoChannelId;
    CTarget<CAudioInterfaceClient*> interfaceClient;
};

} // namespace qel
