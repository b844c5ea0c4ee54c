// qel::CObject: the node of every object tree.
//
// Processes, parameters, views, windows, timers and resources are objects of classes derived from
// CObject, registered under tag names (CClassInfo.h). A tree grows by loading a compiled document,
// by code creating children (addChild, then the attributes, then the phases init, postInit and
// initChilds), and by application start-up, which makes the roots: the shared object (reachable in
// paths as "shared::") and one root per plug-in instance and editor.
//
// Names: a child's name is unique among its siblings; siblings that share a base name are numbered
// name, name#1, name#2 (one more than the largest index in use). The attribute "full-name" holds the
// dotted path from the root ("ui.main.knob#2"); the root's own full name is usually empty.
//
// Attributes are typed values (CAttrValue.h). Setting one from text expands references in braces,
// stores the typed value, runs the class's handler at once or defers it to postInit (last queued runs
// first), and hands the value to the objects that mirror it through attribute links or schemes.
//
// Ownership: an object owns its children, its maps and its template record; a root owns the notify
// server of its tree. Objects are deleted only by destroy, which takes the whole subtree.
//
// Events: runEvent runs an event of the object's class at once; listenObject registers this object
// as a listener of another object's events (by the sender's full name) with the tree's notify server,
// and postEvent hands an event of this object to that server, which calls each listener directly or
// through the event bridge of the listener's part of the tree (CNotifyServer.h, CEventBridge.h).
//
// Threads: a tree is built, changed and destroyed by the thread that owns it (its bridge handler's
// thread); only the notify server (id counter, registrations, posts) is shared. postEvent may be
// called from any thread; listeners run on the thread of their bridge handler.
// Library: qel_core.
#pragma once

#include "Core/CAttrValue.h"
#include "Core/CClassInfo.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CXMLTemplate.h"

#include <thread>
#include <type_traits>

namespace qel {

class CObjectEventBridge;
class CPosInputStream;

// Tags, attributes and events of the object model.
inline constexpr const char* kTagCoreObject = "core:object";
inline constexpr const char* kTagTemplate = "template";
inline constexpr const char* kTagContent = "content";
inline constexpr const char* kAttrFullName = "full-name";
inline constexpr const char* kAttrScheme = "scheme";
inline constexpr const char* kEventReleaseChildBridged = "release-child-bridged";
inline constexpr const char* kParamSender = "sender";
inline constexpr const char* kParamEventName = "event-name";
inline constexpr const char* kParamListener = "listener";
inline constexpr const char* kParamListenerId = "listener-id";
inline constexpr const char* kParamListenerProc = "listener-proc";

class CObject : public CCheckedObject {
public:
    // Init progress kept in `state`.
    enum State : uint32_t {
        stateCreated = 0,
        stateInit = 1,
        statePostInit = 2,
        stateInitChilds = 3,
        stateLoaded = 4
    };

    CObject();
    // Frees the maps and the template record; a root also frees its tree's notify server. Children
    // are gone already (destroy removes them first).
    ~CObject() override;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // --- Virtual operations, in slot order --------------------------------------------------------
    // Applies the template root's attributes (when made from a template), then `pendingAttrs`, with
    // handlers deferred; state 1.
    [[nodiscard]] virtual CError* init();
    // Runs the deferred attribute handlers; state 2; then creates the template's children.
    [[nodiscard]] virtual CError* postInit();
    // Decides `readOnly` (set while no shared object exists); state 3.
    [[nodiscard]] virtual CError* initChilds();
    // Hook of the parent, after a child was appended.
    [[nodiscard]] virtual CError* onChildAdded(CObject* child);
    // Unregisters a child (children, names, templates); does not delete it.
    virtual void removeChild(CObject* child);
    // Drops the attribute links to and from this object. Overrides release their own resources
    // first and then call this.
    virtual void releaseLinks();
    // Lets the parent unregister this object.
    virtual void detachFromParent();
    // Entry of linked and scheme attributes: by default setTypedAttribute with the handler run at once.
    [[nodiscard]] virtual CError* setAttributeValue(CObject* source, const CString& name,
                                                    const CAttrValue& value);
    // Handler of "release-child-bridged": destroys the descendant named by the parameter "sender".
    [[nodiscard]] virtual CError* onReleaseChildBridged(CEventParams* params);

    // Class info of every class: binds "release-child-bridged".
    static void initClassInfo(CClassInfo* info);
    QEL_EVENT_BINDING_PARAMS(CObject, onReleaseChildBridged)

    // --- Building and destroying ------------------------------------------------------------------
    // Creates, names, numbers and attaches one child (useTemplates: 1 for children created from code,
    // which look the tag up as a run-time template first). *child is set whenever a child was
    // attached, also when onChildAdded fails.
    [[nodiscard]] CError* addChild(CObject** child, const CString& tag, const CString& name,
                                   bool useTemplates);
    // Removes this object and its whole subtree: links, children last to first, detaching, deleting.
    void destroy();
    // Makes a parentless object the root of a tree served by server (may be null).
    void initRoot(CNotifyServer* server);
    // Puts the object into a server's tree with the server's next id (-1 for null).
    void setNotifyServer(CNotifyServer* server);
    // Uses a class-info record's tables (creators set them; plain objects use the default record).
    void setClassInfo(const CClassInfo* info);

    // Registers a tag with its creator and record; a tag is registered once.
    [[nodiscard]] static CError* registerCreator(const CString& tag, CObject* (*creator)(), CClassInfo* info);

    // --- Run-time templates -----------------------------------------------------------------------
    // Adds a run-time template child named name holding record (a reference is taken), runs its
    // postInit and initChilds and enters it in `templates` under its short name.
    [[nodiscard]] CError* addTemplate(const CString& name, CXMLTemplate* record);
    // Reads one template node into this object: a nested template's record, or the attributes (values
    // that are empty or "false" skipped; handlers deferred), init and postInit, the children (each
    // loaded with its phases), initChilds.
    [[nodiscard]] CError* loadTemplateNode(const CTemplateNode& node, bool runPhases, bool skipAttributes,
                                           bool skipChildren);

    // --- Compiled documents (layout in CXMLTemplate.h) -------------------------------------------
    // Loads the whole compiled document of an embedded resource (else the file) of that name into
    // this object, which keeps its identity: the root node's attributes and children are added to it;
    // runPhases also runs this object's own phases. Writes a timing line on success. Objects made
    // before a failure stay, except a child whose own node failed, which is destroyed.
    [[nodiscard]] CError* loadXMLData(const CString& name, bool runPhases);
    // The same from an opened stream; name is only used in the timing line. When the stream gives a
    // direct pointer, the strings, node data and template bodies are used in place, so that memory
    // must outlive every template of the document (as embedded resources do).
    [[nodiscard]] CError* loadXMLStream(CPosInputStream* stream, const CString& name, bool runPhases);
    // Reads one node at the cursor into this object and advances the cursor past it. skipHeader skips
    // the uint16_t tag and uint16_t name before a root node. A template node becomes this object's template
    // record (body in place when inPlace, else copied), followed by postInit and initChilds. An
    // element's attributes are set (values that are empty or "false" skipped; handlers deferred)
    // unless skipAttributes; runPhases runs init and postInit, then after the children initChilds
    // and state 4; children are created (templates not searched) and each loaded with its phases
    // unless skipChildren; a child template is entered in `templates`. Indexes and sizes are checked.
    [[nodiscard]] CError* loadXMLNode(CXMLCursor& cursor, CXMLStringTable* table, bool inPlace,
                                      bool runPhases, bool skipHeader, bool skipAttributes,
                                      bool skipChildren);
    // The template of that name visible from here: own, each ancestor's, then the shared object's.
    CObject* findTemplate(const CString& name) const;
    bool hasTemplate(const CString& name) const { return findTemplate(name) != nullptr; }

    // --- Events -----------------------------------------------------------------------------------
    // Runs an event of this object's class now: the handler with params (or, for runEvent(name), a new
    // empty map) when it takes parameters, else without. An unknown name is an error.
    [[nodiscard]] CError* runEvent(const CString& name, CEventParams* params);
    [[nodiscard]] CError* runEvent(const CString& name);
    // Registers this object as listener of the event of the object named sender (full name): the event
    // runs this object's event handlerName. A missing handler gives a log line and no registration; an
    // existing registration for the same sender and event stays as it is.
    void listenObject(const CString& sender, const CString& event, const CString& handlerName);
    // Undoes one registration (nothing when there is none).
    void unlistenObject(const CString& sender, const CString& event);
    // Posts an event of this object to its listeners through the tree's notify server (none: nothing).
    // forceBridge sends every listener through its bridge, also those of the posting thread.
    [[nodiscard]] CError* postEvent(const CString& name, CEventParams* params, bool forceBridge);
    [[nodiscard]] CError* postEvent(const CString& name, bool forceBridge);
    // The bridge handler of this object (nearest ancestor-or-self with noBridge 0) with its thread and
    // bridge; null when there is none.
    CObject* findBridgeHandler(std::thread::id* thread, CObjectEventBridge** bridgeOut);
    // Asks the bridge of this object's part of the tree to run this object's event on the bridge's
    // thread; sender becomes the parameter "sender". Errors go to the console log.
    void notifyBridgeHandler(const CString& sender, const CString& event, CEventParams* params);
    // Asks for this object to be destroyed later, on its bridge's thread, by its parent.
    void releaseChildBridged();

    // --- Names and paths --------------------------------------------------------------------------
    // The text of "full-name", or the shared empty string.
    const CString& getFullName() const;
    // The part of the full name after its last ".".
    CString getShortName() const;
    // The object a path names, or null. "." starts here, "^" at the parent (also inside a path),
    // "shared::" at the shared object, anything else (a leading "/" skipped) at this tree's root.
    CObject* findObject(const CString& path);
    // The child a component names: x (lowest index), x# (highest), x#N (index N).
    CObject* findChild(const CString& component) const;
    // Follows a dotted name down through named children.
    CObject* findDescendant(const CString& dottedName) const;
    // The full name of the object a path names, or as much as exists followed by the unresolved rest.
    CString getAbsolutePath(const CString& path);
    // The full name of the object a path names, or empty text.
    CString findObjectFullName(const CString& path);
    // Prefix tests on the full name (an empty path is an ancestor of everything).
    bool isDescendantOfPath(const CString& path) const;
    bool isPathOrDescendant(const CString& path) const;

    // --- Attributes -------------------------------------------------------------------------------
    // The value of an attribute of this object, or null; never inserts.
    const CAttrValue* findAttr(const CString& name) const;
    // The value of an attribute of this object or (unless ownOnly) of the nearest ancestor having it.
    const CAttrValue* findAttrUp(const CString& name, bool ownOnly) const;

    // Sets an attribute from text: references expanded, typed, handler run (runNow) or deferred,
    // mirroring objects told. Nothing on a read-only object or for an empty name.
    [[nodiscard]] CError* setAttribute(const CString& name, const CString& text, bool runNow);
    // The same from a typed value; only string values not marked literal are expanded.
    [[nodiscard]] CError* setTypedAttribute(const CString& name, const CAttrValue& value, bool runNow);
    // Sets every value of a map in name order with handlers deferred, then (runDeferred) runs them.
    [[nodiscard]] CError* applyAttributes(const CAttrMap& map, bool runDeferred);
    // Looks the class's handler up once per value; runs it now or queues the value.
    [[nodiscard]] CError* runAttributeHandler(const CString& name, CAttrValue* value, bool runNow);
    // Runs the queued handlers, the last queued first. Nothing on a read-only object.
    [[nodiscard]] CError* runDeferredAttributeHandlers();
    // Hands a new value to every mirroring object.
    [[nodiscard]] CError* notifyAttributeListeners(const CString& name, const CAttrValue& value);
    // Typed reads of an own attribute by NUL-terminated name (a literal or a character pointer). A
    // missing attribute, or one without the wanted form, reads as false, 0, 0.0 or the shared empty
    // string; a converted form is cached in the value. No allocation on the lookup.
    template <class Name> bool getAttrBool(const Name& name) const { return readAttr(name).getBool(); }
    template <class Name> int32_t getAttrInt(const Name& name) const { return readAttr(name).getInt(); }
    template <class Name> double getAttrReal(const Name& name) const { return readAttr(name).getReal(); }
    // The reference lives until the attribute is stored again, removed or the object destroyed.
    template <class Name> const CString& getAttrString(const Name& name) const {
        const char* text = name;
        const auto* node = attrs.findC(text);
        return node ? node->value.getString() : emptyString;
    }

    // Typed stores: the value, then its handler (now or deferred), then the mirroring objects.
    // Nothing on a read-only object or for an empty name. The value stays when a handler fails.
    [[nodiscard]] CError* setAttributeInt(const CString& name, int32_t value, bool runNow);
    [[nodiscard]] CError* setAttributePtr(const CString& name, void* value, bool runNow);
    [[nodiscard]] CError* setAttributeDouble(const CString& name, double value, bool runNow);
    // Stores text as written, as a string: no "{...}" reference is expanded or linked, here or in
    // the mirroring objects. For text that comes from the user (titles, edited fields).
    [[nodiscard]] CError* setAttributeLiteral(const CString& name, const CString& text, bool runNow);

    // --- Lookup and child creation, with a run-time class test (T may be a mix-in base) ---------
    // The object named by this object's own attribute attrName, as a T. An empty attribute gives
    // null and, when required, an error; a path naming nothing leaves out unwritten.
    template <class T>
    [[nodiscard]] CError* findObjectByAttr(T*& out, const CString& attrName, bool required);
    // The object a path names, as a T; a path naming nothing leaves out unwritten.
    template <class T> [[nodiscard]] CError* findObjectChecked(T*& out, const CString& path);
    // A new child made from the run-time template (or creator) named by tag, with the initial
    // attributes applied over the template's (the map is only read during the call), through its
    // three init phases. A failed init phase leaves the child in the tree and in out.
    template <class T>
    [[nodiscard]] CError* createChild(T*& out, const CString& tag, const CString& name, bool templateRequired,
                                      const CAttrMap* initialAttrs);

    // Resolves {ref?default}: an attribute of this object or an ancestor, or of the object at "/path".
    CString resolveAttrRef(const CString& ref, const CString& name, const CString& defaultText, bool ownOnly);
    // Resolves {*object attr}: links attribute attr of the other object to `name` of this one and
    // gives its current text.
    CString linkAttribute(const CString& name, const CString& text);
    // Attaches this object to a scheme: "scheme [source[=local] ...]".
    [[nodiscard]] CError* processSchemeAttribute(const CString& text, bool runNow);

    // --- The shared object ------------------------------------------------------------------------
    // The process-wide shared object, published by application start-up before its document loads.
    static CObject* getSharedObject();
    static void setSharedObject(CObject* object);

    // --- Fields -----------------------------------------------------------------------------------
    const CTreeMap<CString, TAttrHandler>* attrTable;
    CAttrMap attrs;
    CAttrValue* deferredHandlers = nullptr;
    CArray<CObject*> children;
    const CTreeMap<CString, TEventEntry>* eventTable;
    uint32_t state = stateCreated;
    uint8_t readOnly = 0;
    CXMLTemplate* templateRecord = nullptr; // counted reference, owned
    const CAttrMap* pendingAttrs = nullptr; // borrowed from the creator, applied in init
    CObject* templateSource = nullptr;      // the template this object was made from
    CTreeMap<CString, CTreeMap<int32_t, CObject*>> namedChildren; // base name -> index -> child
    CNotifyServer* notifyServer = nullptr;
    CObject* parent = nullptr;
    CObject* root = nullptr;
    int32_t id = -1;
    CString tag;
    CTreeMap<CString, CObject*> templates; // run-time templates by short name
    // Objects mirroring attributes of this one: mirror -> (source name -> local name; empty: all).
    CTreeMap<CObject*, CTreeMap<CString, CString>> attrLinks;
    // Objects whose attributes this one mirrors.
    CTreeSet<CObject*> linkedTo;
    // Event registrations this object made as a listener: sender full name -> event -> handler entry.
    CTreeMap<CString, CTreeMap<CString, TEventEntry>> listens;
    CObjectEventBridge* bridge = nullptr; // set on a bridge handler only (owned by it)
    std::thread::id bridgeThread;         // the thread that owns `bridge`
    uint8_t noBridge = 1;                 // 0 on a bridge handler

private:
    static const CAttrValue& noAttr();
    template <class Name> const CAttrValue& readAttr(const Name& name) const {
        const char* text = name;
        const auto* node = attrs.findC(text);
        return node ? node->value : noAttr();
    }
    [[nodiscard]] CError* finishTypedStore(const CString& name, CAttrValue* value, bool runNow);

    // The object a path starts from ("." and "^": this one, "shared::": the shared object, else the
    // root) and the position its scan starts at; null when it names none (empty path, no shared object).
    CObject* pathStart(const CString& path, bool skipSlash, int32_t& pos);
    // Reads the root node of the template this object was made from: its attributes or its children.
    [[nodiscard]] CError* loadTemplateBody(bool skipAttributes, bool skipChildren);
    [[nodiscard]] CError* storeAndNotify(const CString& name, CAttrValue* value, bool runNow);
    [[nodiscard]] CError* expandReferences(const CString& name, CString& text, bool& replaced);
    CString resolveReference(const CString& name, const CString& ref, const CString& defaultText);
    CObject* findLinkTarget(const CString& first);
    void logPlainObject(const CString& name, const CString& tag) const;
    // Writes a console line (at most 1,023 bytes), followed by " // " and the full name when that is
    // not empty.
    void writeContextLine(const char* line) const;
};

// --- Lookup and creation templates ---------------------------------------------------------------

constexpr char kErrFindByAttrEmpty[] =
    "@qelstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be empty at %2.";
constexpr char kErrFindByAttrFind[] =
    "@qelstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to "
    "a non-existent object '%2' ('%3') at %4.";
constexpr char kErrFindByAttrCast[] =
    "@qelstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to "
    "object '%2' ('%3') of incompatible type at %4.";
constexpr char kErrFindCheckedFind[] =
    "@qelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2') at %3.";
constexpr char kErrFindCheckedCast[] =
    "@qelstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' ('%2') at %3.";
constexpr char kErrCreateChildNoTemplate[] =
    "@qelstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.";
constexpr char kErrCreateChildInvalidClass[] =
    "@qelstr_CObject_createChild_InvalidObjectClass Object of invalid "
    "class created (child tag '%1', child name '%2').";

// The path the raise sites below report (QEL_HERE_AS): the object model's, whatever file includes
// this header; the object model's string table (Core/CXMLLoader.cpp) reports it too.
constexpr char kObjectSourcePath[] = "Sources/Core/CObject";

namespace detail {
// The object as a T: itself for CObject, else a run-time cast (a cross-cast reaches mix-in bases).
template <class T> T* objectAs(CObject* object) {
    if constexpr (std::is_same_v<T, CObject>) {
        return object;
    } else {
        return dynamic_cast<T*>(object);
    }
}
} // namespace detail

template <class T> CError* CObject::findObjectByAttr(T*& out, const CString& attrName, bool required) {
    const auto* node = attrs.find(attrName);
    const CString& path = node ? node->value.getString() : emptyString;
    if (path.isEmpty()) {
        out = nullptr;
        if (!required) return nullptr;
        return ::qel::raiseAt(nullptr, QEL_HERE_AS(kObjectSourcePath), getFullName(), kErrFindByAttrEmpty,
                              attrName, getFullName());
    }
    CObject* found = findObject(path);
    if (!found) {
        const CString absolute = getAbsolutePath(path);
        return ::qel::raiseAt(nullptr, QEL_HERE_AS(kObjectSourcePath), getFullName(), kErrFindByAttrFind,
                              attrName, path, absolute, getFullName());
    }
    out = detail::objectAs<T>(found);
    if (!out) {
        const CString absolute = getAbsolutePath(path);
        return ::qel::raiseAt(nullptr, QEL_HERE_AS(kObjectSourcePath), getFullName(), kErrFindByAttrCast,
                              attrName, path, absolute, getFullName());
    }
    return nullptr;
}

template <class T> CError* CObject::findObjectChecked(T*& out, const CString& path) {
    CObject* found = findObject(path);
    if (!found) {
        const CString absolute = getAbsolutePath(path);
        return ::qel::raiseAt(nullptr, QEL_HERE_AS(kObjectSourcePath), getFullName(), kErrFindCheckedFind,
                              path, absolute, getFullName());
    }
    out = detail::objectAs<T>(found);
    if (!out) {
        const CString absolute = getAbsolutePath(path);
        return ::qel::raiseAt(nullptr, QEL_HERE_AS(kObjectSourcePath), getFullName(), kErrFindCheckedCast,
                              path, absolute, getFullName());
    }
    return nullptr;
}

template <class T>
CError* CObject::createChild(T*& out, const CString& tag, const CString& name, bool templateRequired,
                             const CAttrMap* initialAttrs) {
    out = nullptr;
    if (templateRequired && !hasTemplate(tag))
        return ::qel::raiseAt(nullptr, QEL_HERE_AS(kObjectSourcePath), getFullName(),
                              kErrCreateChildNoTemplate, tag);
    CObject* child = nullptr;
    if (CError* error = addChild(&child, tag, name, true))
        return ::qel::wrapAt(error, QEL_HERE_AS(kObjectSourcePath), getFullName());
    T* typed = child ? detail::objectAs<T>(child) : nullptr;
    if (!typed) {
        if (child) child->destroy();
        return ::qel::raiseAt(nullptr, QEL_HERE_AS(kObjectSourcePath), getFullName(),
                              kErrCreateChildInvalidClass, tag, name);
    }
    out = typed;
    child->pendingAttrs = initialAttrs;
    CError* error = child->init();
    if (!error) error = child->postInit();
    if (!error) error = child->initChilds();
    // The initial map belongs to the caller; it is not read after the call.
    child->pendingAttrs = nullptr;
    return error ? ::qel::wrapAt(error, QEL_HERE_AS(kObjectSourcePath), getFullName()) : nullptr;
}

// Creator of plain objects ("core:object" and the other tags of plain objects).
CObject* createPlainObject();

// The creator table of the core runtime's classes.
extern const CCreatorEntry coreCreatorTable[];

} // namespace qel
