/*
 * Builds and tears down a tree of named objects whose text attributes can refer to, or mirror,
 * attributes of other objects. addChild creates, links and names a child; init applies its pending
 * attributes with handlers queued, and postInit runs that queue. A store expands the references in
 * a text, writes the value into the object's map, runs or queues the handler its class registered,
 * then passes the value to linked objects, which store it in turn. Links are held on both ends, so
 * destroy undoes them before the object is freed. Full names double as paths for lookups.
 */
#include "Core/CObject.h"

#include "Core/CConsole.h"
#include "Core/CStartup.h"

#include <cstdio>

namespace qel {

namespace {

constexpr char kErrAddChildReadOnly[] =
    "@qelstr_CObject_addChild_ReadOnly Error adding child to read-only object.";
constexpr char kErrEndlessExpansion[] =
    "@qelstr_CObject_setAttribute_EndlessExpansion Attribute '%1' keeps expanding after %2 references.";
constexpr char kErrCircularLink[] =
    "@qelstr_CObject_notifyAttributeListeners_CircularLink Attribute '%1' passes through too many links "
    "(circular link?).";
constexpr char kErrReadOnlyScheme[] =
    "@qelstr_CObject_processSchemeAttribute_ReadOnlyScheme Attaching to read-only scheme '%1' is an error.";
constexpr char kErrCircularSchemeRef[] =
    "@qelstr_CObject_processSchemeAttribute_CircularSchemeRef Circular scheme '%1' reference.";

// The process-wide shared object ("shared::").
CObject* sharedObject = nullptr;

// Substitutions one attribute text may take; a text whose references keep producing new ones
// (a value that expands to itself) ends with an error instead of looping.
constexpr int32_t kMaxExpansions = 1000;
// Characters an expanded text may reach; references that keep growing it end with an error too.
constexpr int32_t kMaxExpandedLength = 1 << 16;
// Depth of nested attribute-link deliveries; circular links end with an error at this depth.
constexpr int32_t kMaxLinkDepth = 64;
// Counts nested notifyAttributeListeners calls per thread, so deliveries running on different
// threads do not add up towards the limit.
thread_local int32_t linkDepth = 0;

// Built on first use rather than at program start, so other static initialisers can use it
// whatever their order.
const CString& strFullName() {
    static const CString s(kAttrFullName);
    return s;
}
const CString& strScheme() {
    static const CString s(kAttrScheme);
    return s;
}

// The prefix byte is cast to uint8_t because plain char may be signed, and a byte above 127 would
// then compare as a negative number.
bool startsWith(const CString& s, const char* prefix) {
    int32_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= s.length() || s[i] != uint8_t(prefix[i])) return false;
    return true;
}

// Splits at "#": base name and index text; hasIndex tells whether a "#" was there.
void splitIndexedName(const CString& name, CString& base, CString& indexText, bool& hasIndex) {
    const int32_t hash = name.find(CString("#"));
    hasIndex = hash >= 0;
    if (hasIndex) {
        base = name.mid(0, hash);
        indexText = name.mid(hash + 1);
    } else {
        base = name;
        indexText = CString();
    }
}

} // namespace

CObject* CObject::getSharedObject() {
    return sharedObject;
}
// The previous object, if there is one, is only forgotten, not destroyed. The object set last is
// the one destroySharedObject takes down.
void CObject::setSharedObject(CObject* object) {
    sharedObject = object;
}

namespace {

void clearSharedObject() {
    sharedObject = nullptr;
}

// Unload: the shared tree goes right after the application, while every registry, store and process-wide
// cache still exists: its definitions keep objects of those caches (a convolver definition's resampler holds
// kernels and FFT objects of the resampler library), which must be given back before the caches are freed.
void destroySharedObject() {
    if (CObject* shared = sharedObject) {
        // Cleared before the destruction starts, so that findTemplate and "shared::" paths used
        // during it find nothing instead of a half-destroyed tree.
        sharedObject = nullptr;
        shared->destroy();
    }
}

} // namespace

QEL_LOAD_ACTION(sharedObjectAction, kStepSharedObject, clearSharedObject, destroySharedObject);

// Serves both as the creator registered for the core tag and as addChild's fallback for a tag
// without a creator.
CObject* createPlainObject() {
    return new CObject();
}

const CCreatorEntry coreCreatorTable[] = {
    {kTagCoreObject, createPlainObject, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

CObject::CObject() {
    setClassInfo(defaultClassInfo());
}

// Children share the notify server of their tree, and only an object without a parent deletes it.
// removeChild leaves the child's parent pointer set, so a destroyed child still counts as having a
// parent here; clearing that pointer on detach would make each child delete the shared server.
CObject::~CObject() {
    if (templateRecord) templateRecord->release();
    if (!parent) delete notifyServer;
}

// Keeps pointers into info instead of copies, so info must outlive the object. A handler already
// looked up stays cached in its attribute value, so the class has to be set before attributes with
// handlers are stored.
void CObject::setClassInfo(const CClassInfo* info) {
    attrTable = &info->attrTable;
    eventTable = &info->eventTable;
}

void CObject::initClassInfo(CClassInfo* info) {
    info->bindEvent(kEventReleaseChildBridged, &onReleaseChildBridged_binding);
}

// --- Building and destroying ----------------------------------------------------------------------

void CObject::writeContextLine(const char* line) const {
    const CString& context = getFullName();
    if (context.isEmpty()) {
        writeConsole(line, true);
        return;
    }
    // snprintf cuts a line that does not fit, so a very long object name shortens the message and
    // cannot overrun the buffer.
    char combined[1280];
    std::snprintf(combined, sizeof combined, "%s // %s", line, context.narrowed().cStr());
    writeConsole(combined, true);
}

void CObject::logPlainObject(const CString& name, const CString& childTag) const {
    char line[1024];
    std::snprintf(line, sizeof line, "Creating CObject '%s' (tag '%s')", name.narrowed().cStr(),
                  childTag.narrowed().cStr());
    writeContextLine(line);
}

// The new child is linked, named and given its object id before onChildAdded runs, so that hook
// sees a complete member of the tree. If the hook fails, the child stays linked and *child is
// already set. A read-only object refuses before anything is created.
CError* CObject::addChild(CObject** child, const CString& childTagIn, const CString& name,
                          bool useTemplates) {
    if (readOnly) return QEL_RAISE_IN(getFullName(), kErrAddChildReadOnly);

    // The class: a run-time template's root tag (code only), else the tag itself.
    CObject* templ = useTemplates ? findTemplate(childTagIn) : nullptr;
    const CString& classTag = templ ? templ->templateRecord->rootTag : childTagIn;
    CString childTag = childTagIn;
    CObject* object = nullptr;
    if (const TCreatorRecord* record = findCreator(classTag)) {
        object = record->creator();
        // Replaces the default tables set by the constructor; this comes before the child stores
        // its first attribute.
        object->setClassInfo(record->classInfo);
        childTag = classTag;
    } else {
        object = createPlainObject();
        if (classTag != kTagTemplate && classTag != kTagContent) logPlainObject(name, classTag);
    }
    object->templateSource = templ;

    // Link.
    object->parent = this;
    object->root = root;
    object->setNotifyServer(notifyServer);
    object->tag = childTag;
    object->pendingAttrs = nullptr;

    // Name and number: an index already in use becomes one more than the largest in use.
    CString base, indexText;
    bool hasIndex;
    splitIndexedName(name, base, indexText, hasIndex);
    int32_t index = hasIndex ? indexText.toInt(0, nullptr) : 0;
    auto& byIndex = namedChildren.findOrInsert(base)->value;
    // With "a" already present, a second "a" finds index 0 taken and becomes "a#1"; with "a" and
    // "a#5" present, another "a" becomes "a#6", leaving the gap unused. The sum is done unsigned
    // because signed overflow past the largest index would be undefined.
    if (byIndex.find(index)) index = int32_t(uint32_t(byIndex.last()->key) + 1);
    byIndex.findOrInsert(index)->value = object;
    CString childName = base;
    if (index != 0) childName += "#" + CString::fromInt(index, 0, 10);

    const CString& ownName = getFullName();
    CString fullName = ownName.isEmpty() ? childName : ownName + "." + childName;
    // Written straight into the map, so no handler runs and no linked object is told about the
    // name.
    object->attrs.findOrInsert(strFullName())->value.setFromString(fullName);

    children.add(object);
    *child = object;
    QEL_TRY_IN(getFullName(), onChildAdded(object));
    return nullptr;
}

// Frees the whole subtree, children first and the newest child before the older ones. The pointers
// are copied beforehand because each child removes itself from the children array while it goes.
// The object is deleted last, so the notify server owned by a root outlives all its descendants.
// Nothing may touch the object after this call.
void CObject::destroy() {
    releaseLinks();
    CArray<CObject*> doomed;
    for (CObject* c : children) doomed.add(c);
    for (int32_t i = doomed.size() - 1; i >= 0; --i) doomed[i]->destroy();
    detachFromParent();
    delete this;
}

// Makes this object the top of a tree. With no parent it becomes the owner of server, which its
// destructor deletes.
void CObject::initRoot(CNotifyServer* server) {
    parent = nullptr;
    root = this;
    setNotifyServer(server);
    setClassInfo(defaultClassInfo());
    deferredHandlers = nullptr;
    pendingAttrs = nullptr;
    templateSource = nullptr;
}

// Draws a new object id from the server on each call, so calling it again changes the id. Without
// a server the id is -1.
void CObject::setNotifyServer(CNotifyServer* server) {
    notifyServer = server;
    id = server ? server->takeObjectId() : -1;
}

CError* CObject::onChildAdded(CObject*) {
    return nullptr;
}

// Unlinks the child from the array, the name index and the template list, but does not free it. It
// relies on the child's stored full name, so it must run while the child's attributes still exist.
void CObject::removeChild(CObject* child) {
    const int32_t at = children.indexOf(child);
    if (at >= 0) children.removeAt(at);

    // The entry named by the child's short name; a name holding "." or "#" of its own does not parse
    // back, so the entry is then searched by the child itself.
    const CString shortName = child->getShortName();
    CString base, indexText;
    bool hasIndex;
    splitIndexedName(shortName, base, indexText, hasIndex);
    const int32_t index = hasIndex ? indexText.toInt(0, nullptr) : 0;
    auto* entry = namedChildren.find(base);
    auto* slot = entry ? entry->value.find(index) : nullptr;
    if (!slot || slot->value != child) {
        slot = nullptr;
        for (auto* e = namedChildren.first(); e && !slot; e = namedChildren.next(e)) {
            for (auto* s = e->value.first(); s; s = e->value.next(s)) {
                if (s->value == child) {
                    entry = e;
                    slot = s;
                    break;
                }
            }
        }
    }
    if (slot) {
        entry->value.erase(slot);
        // Dropping an emptied name lets the next child of that name start again at index 0.
        if (entry->value.isEmpty()) namedChildren.erase(entry);
    }

    if (child->templateRecord) {
        auto* t = templates.find(shortName);
        // The pointer is compared as well, so that a different template registered under the same
        // short name stays.
        if (t && t->value == child) templates.erase(t);
    }
}

void CObject::releaseLinks() {
    // Event registrations: each is undone with the server (which cancels queued direct calls); the
    // sender keys stay, with empty event lists.
    for (auto& sender : listens) {
        if (notifyServer)
            for (auto& event : sender.value) notifyServer->unlisten(this, sender.key, event.key);
        sender.value.clear();
    }
    // linkedTo and attrLinks mirror each other across two objects, so each entry is removed at the
    // far end too; a stale one would leave a pointer to a freed object. linkAttribute and
    // processSchemeAttribute refuse links to the object itself, which keeps these removals from
    // changing the map being walked.
    for (auto& n : linkedTo) n.key->attrLinks.remove(this);
    for (auto& n : attrLinks) n.key->linkedTo.remove(this);
    linkedTo.clear();
    attrLinks.clear();
}

void CObject::detachFromParent() {
    if (parent) parent->removeChild(this);
}

// Entry point for values arriving over a link. The sender is ignored here, and the handler runs at
// once instead of being queued.
CError* CObject::setAttributeValue(CObject*, const CString& name, const CAttrValue& value) {
    return setTypedAttribute(name, value, true);
}

CError* CObject::onReleaseChildBridged(CEventParams* params) {
    const auto* sender = params ? params->findC(kParamSender) : nullptr;
    if (!sender) return nullptr;
    CObject* object = findObject(sender->value.getString());
    // Only a descendant goes: this object and its ancestors are in use by the caller.
    for (CObject* o = this; o && object; o = o->parent)
        if (o == object) object = nullptr;
    if (object) object->destroy();
    return nullptr;
}

// --- Init phases ---------------------------------------------------------------------------------

CError* CObject::init() {
    if (templateSource) {
        QEL_TRY_IN(getFullName(), loadTemplateBody(false, true));
    }
    if (pendingAttrs) {
        QEL_TRY_IN(getFullName(), applyAttributes(*pendingAttrs, false));
    }
    state = stateInit;
    return nullptr;
}

// Handlers queued during init run first, before the second pass over the template body.
CError* CObject::postInit() {
    QEL_TRY_IN(getFullName(), runDeferredAttributeHandlers());
    state = statePostInit;
    if (templateSource) {
        QEL_TRY_IN(getFullName(), loadTemplateBody(true, false));
    }
    return nullptr;
}

CError* CObject::initChilds() {
    // An object reaching this phase while no shared object is registered becomes read-only: later
    // attribute stores are silently ignored and addChild fails. Registering the shared object
    // before or after this phase therefore decides whether a tree can still change.
    readOnly = sharedObject ? 0 : 1;
    state = stateInitChilds;
    return nullptr;
}

// --- Run-time templates --------------------------------------------------------------------------

CError* CObject::addTemplate(const CString& name, CXMLTemplate* record) {
    CTemplateNode node(CString(kTagTemplate), name);
    node.nestedTemplate = record;
    record->retain();
    CObject* child = nullptr;
    CError* error = addChild(&child, node.tag, node.name, false);
    if (!error) {
        error = child->loadTemplateNode(node, true, false, false);
        if (error) {
            child->destroy();
        } else {
            // Registered only after loading succeeded, and under the name the child really got: a
            // second template "t" is stored as "t#1", so "t" still finds the first.
            templates.findOrInsert(child->getShortName())->value = child;
        }
    }
    return error ? QEL_WRAP_IN(error, getFullName()) : nullptr;
}

// The nearest object on the way up wins, so a template can hide one of the same name further out;
// the shared object's own templates come last.
CObject* CObject::findTemplate(const CString& name) const {
    for (const CObject* o = this; o; o = o->parent)
        if (auto* n = o->templates.find(name)) return n->value;
    if (sharedObject)
        if (auto* n = sharedObject->templates.find(name)) return n->value;
    return nullptr;
}

// --- Names and paths -----------------------------------------------------------------------------

const CString& CObject::getFullName() const {
    const CAttrValue* value = findAttr(strFullName());
    return value ? value->getString() : emptyString;
}

CString CObject::getShortName() const {
    const CString& full = getFullName();
    const int32_t dot = full.findLast(CString("."));
    return dot < 0 ? full : full.mid(dot + 1);
}

// Picks the starting object and the position of the first unread character. Paths beginning with
// "." or "^" are relative to this object, "shared::" starts at the shared object, which may be
// null, and other paths start at the root. An empty path has no start.
CObject* CObject::pathStart(const CString& path, bool skipSlash, int32_t& pos) {
    pos = 0;
    if (path.isEmpty()) return nullptr;
    if (path[0] == '.' || path[0] == '^') return this;
    if (startsWith(path, "shared::")) {
        pos = 8;
        return sharedObject;
    }
    if (skipSlash && path[0] == '/') pos = 1;
    return root;
}

// Walks the path one character at a time, treating its end as a closing ".". Empty components are
// skipped, so "^.b" equals "^b". For "^b.c#2" the "^" moves to the parent, the "." looks up "b"
// there, and the end looks up "c#2" below it. A step that fails gives null.
CObject* CObject::findObject(const CString& path) {
    const int32_t length = path.length();
    int32_t pos;
    CObject* current = pathStart(path, true, pos);
    if (!current) return nullptr;
    int32_t start = pos;
    for (int32_t i = pos; i <= length; ++i) {
        const int32_t c = i < length ? path[i] : '.';
        if (c == '^') {
            current = current->parent;
            if (!current) return nullptr;
            start = i + 1;
        } else if (c == '.') {
            if (i > start) {
                current = current->findChild(path.mid(start, i - start));
                if (!current) return nullptr;
            }
            start = i + 1;
        }
    }
    return current;
}

// With children b, b#1 and b#4, "b" gives the lowest index, "b#" the highest (b#4), "b#1" exactly
// that one, and "b#2" null.
CObject* CObject::findChild(const CString& component) const {
    CString base, indexText;
    bool hasIndex;
    splitIndexedName(component, base, indexText, hasIndex);
    const auto* entry = namedChildren.find(base);
    if (!entry || entry->value.isEmpty()) return nullptr;
    if (!hasIndex) return entry->value.first()->value;
    if (indexText.isEmpty()) return entry->value.last()->value;
    bool ok = false;
    const int32_t index = indexText.toInt(0, &ok);
    if (!ok) return nullptr;
    const auto* slot = entry->value.find(index);
    return slot ? slot->value : nullptr;
}

// Searches downwards only: "^" and "/" have no special meaning here, and an empty name gives this
// object itself.
CObject* CObject::findDescendant(const CString& dottedName) const {
    const CObject* current = this;
    int32_t start = 0;
    const int32_t length = dottedName.length();
    for (int32_t i = 0; i <= length && current; ++i) {
        if (i < length && dottedName[i] != '.') continue;
        if (i > start) current = current->findChild(dottedName.mid(start, i - start));
        start = i + 1;
    }
    return const_cast<CObject*>(current);
}

// Unlike findObject, this also names objects that do not exist yet: at the first missing child the
// unread rest is appended as it stands. From object "a.b", the path ".c.d" without a child c gives
// "a.b.c.d". The leading slash is left in place because the loop treats "/" as a jump to the root.
CString CObject::getAbsolutePath(const CString& path) {
    const int32_t length = path.length();
    int32_t pos;
    CObject* current = pathStart(path, false, pos);
    if (!current) return CString();
    int32_t start = pos;
    for (int32_t i = pos; i <= length; ++i) {
        const int32_t c = i < length ? path[i] : '.';
        if (c == '/') {
            current = root;
            start = i + 1;
        } else if (c == '^') {
            current = current->parent;
            if (!current) return CString();
            start = i + 1;
        } else if (c == '.') {
            if (i > start) {
                CObject* child = current->findChild(path.mid(start, i - start));
                if (!child) return current->getFullName() + "." + path.mid(start);
                current = child;
            }
            start = i + 1;
        }
    }
    return current->getFullName();
}

CString CObject::findObjectFullName(const CString& path) {
    CObject* object = findObject(path);
    return object ? object->getFullName() : CString();
}

bool CObject::isDescendantOfPath(const CString& path) const {
    if (path.isEmpty()) return true;
    const CString& full = getFullName();
    // The character after the prefix must be a dot; otherwise "a.bc" would count as lying below
    // "a.b".
    return full.length() > path.length() && full[path.length()] == '.' && full.mid(0, path.length()) == path;
}

bool CObject::isPathOrDescendant(const CString& path) const {
    return path.isEmpty() || getFullName() == path || isDescendantOfPath(path);
}

// --- Attributes ----------------------------------------------------------------------------------

const CAttrValue* CObject::findAttr(const CString& name) const {
    const auto* node = attrs.find(name);
    return node ? &node->value : nullptr;
}

const CAttrValue* CObject::findAttrUp(const CString& name, bool ownOnly) const {
    for (const CObject* o = this; o; o = ownOnly ? nullptr : o->parent)
        if (const CAttrValue* value = o->findAttr(name)) return value;
    return nullptr;
}

// On a read-only object or with an empty name the store is ignored and counts as success.
// References are expanded before the map is touched, so an expansion error keeps the old value,
// and an empty reference can read it: with "a" stored, setting "{}b" gives "ab".
CError* CObject::setAttribute(const CString& name, const CString& text, bool runNow) {
    if (readOnly || name.isEmpty()) return nullptr;
    CString expanded = text;
    bool replaced = false;
    QEL_TRY_IN(getFullName(), expandReferences(name, expanded, replaced));
    CAttrValue* value = &attrs.findOrInsert(name)->value;
    value->setFromString(expanded);
    return storeAndNotify(name, value, runNow);
}

CError* CObject::setTypedAttribute(const CString& name, const CAttrValue& source, bool runNow) {
    if (readOnly || name.isEmpty()) return nullptr;
    // Numbers, pointers and literal strings skip the expansion, so braces in a literal stay as
    // text.
    if (source.kind() != CAttrValue::kindString || source.isLiteral()) {
        CAttrValue* value = &attrs.findOrInsert(name)->value;
        value->assign(source);
        return storeAndNotify(name, value, runNow);
    }
    CString expanded = source.getString();
    bool replaced = false;
    QEL_TRY_IN(getFullName(), expandReferences(name, expanded, replaced));
    CAttrValue* value = &attrs.findOrInsert(name)->value;
    if (replaced) {
        value->setFromString(expanded);
    } else {
        value->assign(source);
    }
    return storeAndNotify(name, value, runNow);
}

const CAttrValue& CObject::noAttr() {
    static const CAttrValue none;
    return none;
}

CError* CObject::finishTypedStore(const CString& name, CAttrValue* value, bool runNow) {
    QEL_TRY_IN(getFullName(), storeAndNotify(name, value, runNow));
    return nullptr;
}

CError* CObject::setAttributeInt(const CString& name, int32_t value, bool runNow) {
    if (readOnly || name.isEmpty()) return nullptr;
    CAttrValue* slot = &attrs.findOrInsert(name)->value;
    slot->setInt(value);
    return finishTypedStore(name, slot, runNow);
}

CError* CObject::setAttributePtr(const CString& name, void* value, bool runNow) {
    if (readOnly || name.isEmpty()) return nullptr;
    CAttrValue* slot = &attrs.findOrInsert(name)->value;
    slot->setPointer(value);
    return finishTypedStore(name, slot, runNow);
}

CError* CObject::setAttributeDouble(const CString& name, double value, bool runNow) {
    if (readOnly || name.isEmpty()) return nullptr;
    CAttrValue* slot = &attrs.findOrInsert(name)->value;
    slot->setReal(value);
    return finishTypedStore(name, slot, runNow);
}

CError* CObject::setAttributeLiteral(const CString& name, const CString& text, bool runNow) {
    if (readOnly || name.isEmpty()) return nullptr;
    CAttrValue* slot = &attrs.findOrInsert(name)->value;
    slot->setLiteralString(text);
    return finishTypedStore(name, slot, runNow);
}

// The value is already in the map when this runs, and an error does not take it back. The handler
// comes first because it may change the value, and linked objects then receive the result; if it
// fails, they are not told. With runNow false they are told before the queued handler has run.
CError* CObject::storeAndNotify(const CString& name, CAttrValue* value, bool runNow) {
    QEL_TRY_IN(getFullName(), runAttributeHandler(name, value, runNow));
    QEL_TRY_IN(getFullName(), notifyAttributeListeners(name, *value));
    return nullptr;
}

CError* CObject::expandReferences(const CString& name, CString& text, bool& replaced) {
    static const CString open("{"), close("}"), question("?");
    replaced = false;
    for (int32_t substitutions = 0;; ++substitutions) {
        // Taking the last "{" resolves inner references first: with b holding "1", "{a{b}}"
        // becomes "{a1}", and then a1 is looked up. If the last "{" has no "}" after it, expansion
        // stops there.
        const int32_t from = text.findLast(open);
        if (from < 0 || from == text.length() - 1) return nullptr;
        const int32_t to = text.find(close, from + 1);
        if (to < 0) return nullptr;
        if (substitutions == kMaxExpansions || text.length() > kMaxExpandedLength)
            return QEL_RAISE_IN(getFullName(), kErrEndlessExpansion, name, substitutions);
        const int32_t mark = text.find(question, from + 1);
        CString resolved;
        if (mark >= 0 && mark < to) {
            resolved = resolveReference(name, text.mid(from + 1, mark - from - 1),
                                        text.mid(mark + 1, to - mark - 1));
        } else {
            resolved = resolveReference(name, text.mid(from + 1, to - from - 1), CString());
        }
        text.replace(from, to - from + 1, resolved);
        replaced = true;
    }
}

// "@" reads only the object's own attributes and "*" also creates a lasting link, ignoring the
// default text. Other references search this object and then its ancestors.
CString CObject::resolveReference(const CString& name, const CString& ref, const CString& defaultText) {
    if (!ref.isEmpty() && ref[0] == '@') return resolveAttrRef(ref.mid(1), name, defaultText, true);
    if (!ref.isEmpty() && ref[0] == '*') return linkAttribute(name, ref.mid(1));
    return resolveAttrRef(ref, name, defaultText, false);
}

CString CObject::resolveAttrRef(const CString& ref, const CString& name, const CString& defaultText,
                                bool ownOnly) {
    const CString& key = ref.isEmpty() ? name : ref;
    const CObject* object = this;
    CString attrName = key;
    if (!key.isEmpty() && key[0] == '/') {
        // In "/a.b width" the blank is at 4, so the object path is "a.b" and the attribute
        // "width". Without a blank, the attribute being set is read from that object.
        const int32_t blank = key.find(CString(" "), 1);
        if (blank >= 0) {
            object = findObject(key.mid(1, blank - 1));
            attrName = key.mid(blank + 1);
        } else {
            object = findObject(key.mid(1));
            attrName = name;
        }
        if (!object) return defaultText;
    }
    const CAttrValue* value = object->findAttrUp(attrName, ownOnly);
    return value ? value->getString() : defaultText;
}

// Climbs from this object until one has a child of that name, which also reaches siblings. The
// parent's lookup can return this very object, so both callers check for that.
CObject* CObject::findLinkTarget(const CString& first) {
    if (!first.isEmpty() && first[0] == '/') return findObject(first.mid(1));
    for (CObject* o = this; o; o = o->parent)
        if (CObject* child = o->findChild(first)) return child;
    return nullptr;
}

CString CObject::linkAttribute(const CString& name, const CString& text) {
    CArray<CString*> parts;
    text.split(parts, ' ', true, false);
    if (parts.size() < 2) return CString();
    CObject* other = findLinkTarget(*parts[0]);
    if (!other || other->readOnly || other == this) return CString();
    const CString& sourceName = *parts[1];
    // Each listener has one local name per source attribute, so linking the same source again
    // replaces the earlier local name.
    other->attrLinks.findOrInsert(this)->value.findOrInsert(sourceName)->value = name;
    linkedTo.findOrInsert(other);
    if (sourceName == strScheme()) return CString();
    const CAttrValue* value = other->findAttr(sourceName);
    return value ? value->getString() : CString();
}

// Attaches this object to a scheme and copies its current values. "btn color=bg width" maps the
// scheme's color to bg and width to width. With the target alone the name map stays empty, which
// notifyAttributeListeners reads as a link to all attributes. A target that is not found is
// ignored.
CError* CObject::processSchemeAttribute(const CString& text, bool runNow) {
    CArray<CString*> parts;
    text.split(parts, ' ', true, false);
    if (parts.isEmpty()) return nullptr;
    CObject* scheme = findLinkTarget(*parts[0]);
    if (!scheme) return nullptr;
    if (scheme->readOnly) return QEL_RAISE_IN(getFullName(), kErrReadOnlyScheme, *parts[0]);
    if (scheme == this) return QEL_RAISE_IN(getFullName(), kErrCircularSchemeRef, *parts[0]);

    // Both directions of the link exist before any value arrives, so that a failing value leaves no
    // one-sided link behind.
    auto& names = scheme->attrLinks.findOrInsert(this)->value;
    linkedTo.findOrInsert(scheme);

    CArray<CString*> sources, locals;
    if (parts.size() > 1) {
        for (int32_t i = 1; i < parts.size(); ++i) {
            CArray<CString*> pair;
            parts[i]->split(pair, '=', true, false);
            if (pair.isEmpty()) continue;
            const CString& local = pair.size() > 1 ? *pair[1] : *pair[0];
            names.findOrInsert(*pair[0])->value = local;
            sources.add(*pair[0]);
            locals.add(local);
        }
    } else {
        // Every attribute of the scheme, in name order; its own name and scheme stay its own.
        for (auto& n : scheme->attrs) {
            if (n.key == strFullName()) continue;
            sources.add(n.key);
            locals.add(n.key);
        }
    }
    for (int32_t i = 0; i < sources.size(); ++i) {
        if (*sources[i] == strScheme()) continue;
        const CAttrValue* value = scheme->findAttr(*sources[i]);
        if (!value) continue;
        // A copy is needed because the store can run handlers that change or replace the scheme's
        // value.
        const CAttrValue copy(*value);
        QEL_TRY_IN(getFullName(), setTypedAttribute(*locals[i], copy, runNow));
    }
    return nullptr;
}

CError* CObject::runAttributeHandler(const CString& name, CAttrValue* value, bool runNow) {
    // The flag also records a failed lookup, so a name without a handler is not searched again on
    // the next store.
    if (!(value->flags() & CAttrValue::handlerLookedUp)) {
        const auto* node = attrTable->find(name);
        value->handler = node ? node->value : nullptr;
        value->setFlagBits(CAttrValue::handlerLookedUp);
    }
    if (!value->handler) return nullptr;
    if (runNow) {
        QEL_TRY_IN(getFullName(), value->handler(this, value));
        return nullptr;
    }
    // The queue is threaded through the values themselves and grows at its head: storing a, b, c
    // runs c, b, a. The flag keeps a value from being linked twice, which would break the chain.
    // Queued values must stay at their address until they have run.
    if (!(value->flags() & CAttrValue::queued)) {
        value->next = deferredHandlers;
        deferredHandlers = value;
        value->setFlagBits(CAttrValue::queued);
    }
    return nullptr;
}

CError* CObject::runDeferredAttributeHandlers() {
    if (readOnly) return nullptr;
    CAttrValue* value = deferredHandlers;
    // The list is detached first, so values queued by a running handler form a new list and wait
    // for the next call.
    deferredHandlers = nullptr;
    while (value) {
        // Read before the handler runs: once its flag is cleared, the value may be queued again,
        // which overwrites its link.
        CAttrValue* next = value->next;
        value->next = nullptr;
        value->clearFlagBits(CAttrValue::queued);
        if (CError* error = value->handler(this, value)) {
            // The values not reached are no longer queued anywhere: let them queue again.
            for (CAttrValue* rest = next; rest;) {
                CAttrValue* after = rest->next;
                rest->next = nullptr;
                rest->clearFlagBits(CAttrValue::queued);
                rest = after;
            }
            return QEL_WRAP_IN(error, getFullName());
        }
        value = next;
    }
    return nullptr;
}

// Handlers run only after the whole map is stored, so they can read attributes that come later in
// it. Running the queue also runs values queued before this call.
CError* CObject::applyAttributes(const CAttrMap& map, bool runDeferred) {
    for (auto& n : map) {
        QEL_TRY_IN(getFullName(), setTypedAttribute(n.key, n.value, false));
    }
    if (runDeferred) {
        QEL_TRY_IN(getFullName(), runDeferredAttributeHandlers());
    }
    return nullptr;
}

CError* CObject::notifyAttributeListeners(const CString& name, const CAttrValue& value) {
    if (attrLinks.isEmpty()) return nullptr;
    if (linkDepth >= kMaxLinkDepth) return QEL_RAISE_IN(getFullName(), kErrCircularLink, name);
    // The mirrors are taken first: a delivery may add or drop links of this object.
    CArray<CObject*> mirrors;
    for (auto& n : attrLinks) mirrors.add(n.key);
    const CAttrValue copy(value);
    CError* result = nullptr;
    ++linkDepth;
    for (CObject* mirror : mirrors) {
        const auto* entry = attrLinks.find(mirror);
        // The link may have been dropped by an earlier delivery, for instance because the mirror
        // was destroyed, and its pointer must then not be used.
        if (!entry) continue;
        CError* error = nullptr;
        if (entry->value.isEmpty()) {
            error = mirror->setAttributeValue(this, name, copy);
        } else if (const auto* local = entry->value.find(name)) {
            // Copied because the delivery may remove the link entry that holds the name.
            const CString localName = local->value;
            error = mirror->setAttributeValue(this, localName, copy);
        }
        if (error) {
            result = QEL_WRAP_IN(error, getFullName());
            // Leaves by break, not return, so that the depth count is always lowered again.
            break;
        }
    }
    --linkDepth;
    return result;
}

} // namespace qel
