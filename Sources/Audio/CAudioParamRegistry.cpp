/*
 * Maps the parameters below one name prefix to presets, and loads, captures and names those
 * presets. Parameters arrive through claimParam, wait in a queue and enter params when a thread
 * holding paramMutex merges them. A master registry keeps a session bank of programs beside the
 * factory bank; an enumerated one loads presets picked by a selector's value. Preset loads run
 * between beginLoad and endLoad, which by default gather the writes into one batch for the
 * collector. Where several locks are held, the order is undo mutex, presetMutex, paramMutex.
 */
#include "Audio/CAudioParamRegistry.h"

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/Numeric.h"

namespace qel {

namespace {

// A capture with no undo record, no batch and apply-now clear.
const TValueCapture kEmptyCapture{};

} // namespace

CAudioParamRegistry::CAudioParamRegistry() : nameListener(this) {}

CAudioParamRegistry::~CAudioParamRegistry() {
    delete enumerationBank;
    // Claims that were never merged still own their name strings; the parameters they point to are
    // not owned.
    if (pendingClaims) {
        for (TClaim& claim : *pendingClaims) delete claim.fullName;
        delete pendingClaims;
    }
    programUndoHistories.deleteAll();
    nameListener.detach();
    delete shadowUndoHistory;
    delete shadowPreset;
    delete sessionBank;
    delete factoryBank;
}

// --- Set-up --------------------------------------------------------------------------------------

CError* CAudioParamRegistry::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    hierarchy = getAttrString(kAttrRegistryHierarchy);
    hierarchy += ".";

    // Remaps: blank-separated items "from=to"; empty parts are skipped.
    const CString& remapText = getAttrString(kAttrRegistryDefNameRemap);
    CArray<CString*> items;
    remapText.split(items, ' ', true, true);
    for (const CString* item : items) {
        CArray<CString*> parts;
        item->split(parts, '=', true, true);
        // An item needs exactly two non-empty parts: "vol=gain" is accepted, while "vol", "=gain"
        // and "a=b=c" each fail the whole set-up.
        if (parts.size() != 2) return QEL_RAISE_IN(getFullName(), kErrRegistryInvalidRemap, remapText);
        remaps.add(new TAudioParamRemap{*parts[0], *parts[1]});
    }

    isMaster = getAttrBool(kAttrRegistryIsMaster);
    isEnumerated = getAttrBool(kAttrRegistryIsEnumerated);
    isElementEnum = getAttrBool(kAttrRegistryIsElementEnum);
    id = getAttrString(kAttrRegistryId);
    isGlobalParamStorable = getAttrBool(kAttrRegistryIsGlobalParamStorable);
    defaultPresetLoaded = false;
    QEL_TRY_IN(getFullName(),
               findObjectByAttr<CAudioParamCollector>(collector, CString("param-collector"), true));
    presetNaming = &getAttrString(kAttrRegistryPresetNaming);

    // The collector's mutex is taken outside presetMutex, as the collector's activation takes them.
    const CString& presetNameText = getAttrString(kAttrRegistryPresetNameParam);
    if (!presetNameText.isEmpty()) presetNameParam = collector->findParam(presetNameText);
    const CString& groupNamesText = getAttrString(kAttrRegistryGroupNamesParam);
    if (!groupNamesText.isEmpty()) groupNamesParam = collector->findParam(groupNamesText);

    presetMutex.lock();
    currentProgram = 0;
    const CString& undoPath = getAttrString(kAttrRegistryParamUndo);
    undo = undoPath.isEmpty() ? nullptr : dynamic_cast<CAudioParamUndo*>(findObject(undoPath));

    // From here errors are kept in a variable instead of being returned, so that presetMutex is
    // released on the single way out.
    CError* error = nullptr;
    if (isMaster) {
        delete factoryBank;
        delete sessionBank;
        factoryBank = new CAudioPresetBank();
        sessionBank = new CAudioPresetBank();
        const CString& file = getAttrString(kAttrRegistryFile);
        if (!file.isEmpty()) {
            if (CError* loadError = factoryBank->loadFile(file)) {
                // The instance still works with one default program; the console says why.
                CError::printAndDelete(
                    QEL_RAISE_ON(QEL_WRAP_IN(loadError, getFullName()), kErrRegistryFactoryBank, file));
                // A failed load may have filled the factory bank in part, so it is overwritten
                // from the still empty session bank.
                factoryBank->name = sessionBank->name;
                factoryBank->copyPresets(sessionBank->presets);
            } else {
                sessionBank->name = factoryBank->name;
                sessionBank->copyPresets(factoryBank->presets);
            }
        }
        factoryBank->name = "Factory ROM";
        sessionBank->name = "Session Bank";
        // At least one program must exist, since currentProgram starts at 0 and activate and
        // readStoredDefaultPreset index program 0 without a check. The factory bank stays empty
        // here, which getProgramCount reports as one program.
        if (sessionBank->presets.isEmpty()) {
            CString name = id;
            name += ":Default";
            sessionBank->addPreset()->name = name;
        }
        // One undo slot stands beside each session program under the same index; null means that
        // the program has no history.
        while (programUndoHistories.size() > sessionBank->presets.size())
            programUndoHistories.deleteAt(programUndoHistories.size() - 1);
        while (programUndoHistories.size() < sessionBank->presets.size()) programUndoHistories.add(nullptr);
        readStoredDefaultPreset();
    } else if (isEnumerated) {
        const CString& storeName = getAttrString(kAttrRegistryStoreName);
        if (!storeName.isEmpty()) {
            const bool global = storeName.charAt(0) == '/';
            CArray<uint8_t> bytes;
            (global ? appDataGlobal() : appDataLocal())
                ->readData(global ? storeName.mid(1) : storeName, bytes, kAppDataTypeList, false);
            if (!bytes.isEmpty()) {
                CMemoryReader reader(bytes.data, bytes.size());
                uint32_t count = 0;
                if (CError* readError = reader.readUInt32(&count)) {
                    error = QEL_WRAP_IN(readError, getFullName());
                } else if (count >= 1) {
                    // Only the first bank is read. Without stored data, or with a count of 0, no
                    // bank is made, and onSelectorUpdate does nothing while there is none.
                    delete enumerationBank;
                    enumerationBank = new CAudioPresetBank();
                    if (CError* loadError = enumerationBank->load(reader))
                        error = QEL_WRAP_IN(loadError, getFullName());
                }
            }
        }
    }
    releasePresetMutex();
    return error;
}

CError* CAudioParamRegistry::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    if (presetNameParam)
        nameListener.setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(presetNameParam)));
    collector->addRegistry(this);
    return nullptr;
}

void CAudioParamRegistry::releaseLinks() {
    if (collector) {
        // Undoes the addRegistry calls of claimParam under the same conditions. Merging first
        // brings in parameters claimed a moment ago, which would otherwise keep a pointer to this
        // registry.
        if (presetNameParam && !isMaster && !isEnumerated) {
            paramMutex.lock();
            mergeClaimedParams();
            for (auto& node : params)
                if (node.value != presetNameParam) node.value->removeRegistry(this);
            paramMutex.unlock();
        }
        nameListener.detach();
        collector->removeRegistry(this);
    }
    CObject::releaseLinks();
}

// Takes a parameter whose full name lies below hierarchy, which ends in a dot: "synth." accepts
// "synth.gain" but neither "synth2.gain" nor "synth." itself. The claim is only queued, under
// claimMutex, so it can be made while a load holds paramMutex; mergeClaimedParams files it later.
bool CAudioParamRegistry::claimParam(const CString& fullName, CAudioParam* parameter) {
    const int32_t n = hierarchy.length();
    if (fullName.length() <= n) return false;
    for (int32_t i = 0; i < n; ++i)
        if (fullName.charAt(i) != hierarchy.charAt(i)) return false;
    claimMutex.lock();
    if (!pendingClaims) pendingClaims = new CArray<TClaim>();
    pendingClaims->add(TClaim{parameter, new CString(fullName)});
    claimMutex.unlock();
    if (!isMaster && !isEnumerated && presetNameParam && parameter != presetNameParam)
        parameter->addRegistry(this);
    return true;
}

// The caller must hold paramMutex, since this writes params. The queue is detached under
// claimMutex and then filed without it, so new claims are not held up.
void CAudioParamRegistry::mergeClaimedParams() {
    claimMutex.lock();
    CArray<TClaim>* claims = pendingClaims;
    pendingClaims = nullptr;
    claimMutex.unlock();
    if (!claims) return;
    // Going from the newest claim to the oldest means that the oldest claim of a repeated name is
    // written last and wins within this batch.
    for (int32_t i = claims->size() - 1; i >= 0; --i) {
        TClaim& claim = (*claims)[i];
        params.findOrInsert(claim.fullName->mid(hierarchy.length()))->value = claim.parameter;
        delete claim.fullName;
    }
    delete claims;
}

// --- Names ---------------------------------------------------------------------------------------

void CAudioParamRegistry::splitPresetName(const CString& name, CString& prefix, CString& shown) {
    const int32_t colon = name.find(CString(":"));
    if (colon < 0) {
        prefix = CString();
        shown = name;
        return;
    }
    prefix = name.mid(0, colon);
    shown = name.mid(colon + 1);
}

CString CAudioParamRegistry::shownPresetName(const CString& name) {
    CString prefix, shown;
    splitPresetName(name, prefix, shown);
    return shown;
}

bool CAudioParamRegistry::isPresetCompatible(const CAudioPreset& preset) const {
    CString prefix, shown;
    splitPresetName(preset.name, prefix, shown);
    return prefix == id; // a name without ":" has an empty prefix
}

void CAudioParamRegistry::notifyChange(const void* source) {
    const TRegistryNotice notice{source, 0};
    notify(&notice);
}

// Name writes made by applyProgramName carry the registry as their source and are passed over
// here; otherwise each rename would set off another.
void CAudioParamRegistryNameListener::onUpdate(const void* message) {
    const auto* notice = static_cast<const TParamChangeNotice*>(message);
    CAudioParamRegistry* registry = owner;
    // Only the master registry keeps program names.
    if (!registry || !registry->isMasterRegistry() || notice->source == registry ||
        notice->update->group != 0)
        return;
    registry->renameProgramFromParameter();
}

// --- Loading and capture -------------------------------------------------------------------------

bool CAudioParamRegistry::loadsParam(const CAudioParamInfo* info, bool includePersistent) const {
    return info && (info->isStorable || (includePersistent && info->isPersistent) ||
                    (isGlobalParamStorable && info->isGlobal));
}

bool CAudioParamRegistry::capturesParam(const CAudioParamInfo* info) const {
    return info && (info->isStorable || info->isPersistent || (isGlobalParamStorable && info->isGlobal));
}

// A null batch means that the writes went to the caller's batch or were applied at once, so
// nothing is left to do. Otherwise the list is queued and freed, and the caller's pointer is
// cleared.
void CAudioParamRegistry::handOver(TPendingUpdateList*& batch) {
    if (!batch) return;
    collector->queueUpdateList(batch);
    CAudioParamCollector::freeUpdateList(batch);
    delete batch;
    batch = nullptr;
}

// Opens the collector update, locks paramMutex and brings params up to date; each call needs an
// endLoad. A batch is created only if the capture has neither a batch nor applyNow. The result is
// that new batch, or null when the writes go where the caller already directed them.
TPendingUpdateList* CAudioParamRegistry::beginLoad(TValueCapture& capture) {
    collector->beginUpdate(CAudioParamCollector::updateRegistry);
    paramMutex.lock();
    mergeClaimedParams();
    if (capture.batch || capture.applyNow) return nullptr;
    capture.batch = new TPendingUpdateList();
    return capture.batch;
}

// The batch is handed over while paramMutex is still held, so another load cannot get in between.
// Claims made during the load are merged before unlocking.
void CAudioParamRegistry::endLoad(TPendingUpdateList* ownBatch) {
    handOver(ownBatch);
    mergeClaimedParams();
    paramMutex.unlock();
    collector->endUpdate(CAudioParamCollector::updateRegistry);
}

// Loads the entries into their parameters and, unless defaultsMode is set, gives defaults to
// loadable parameters that the preset does not list. With gain, pan and mute registered and a
// preset listing only gain, pan and mute are reset. The first failing entry ends the load, and the
// later entries and the defaults are then left unapplied.
CError* CAudioParamRegistry::loadPresetEntries(const TEntries& entries, bool defaultsMode,
                                               bool includePersistent, const TValueCapture& capture,
                                               int32_t group, int32_t element, bool lastFlag) {
    TValueCapture use = capture;
    TPendingUpdateList* ownBatch = beginLoad(use);

    CTreeMap<CAudioParam*> unlisted;
    if (!defaultsMode)
        for (auto& node : params) unlisted.findOrInsert(node.value);

    CError* error = nullptr;
    for (const auto& entry : entries) {
        auto* node = params.find(entry.key);
        if (!node) {
            CString fullName = hierarchy;
            fullName += entry.key;
            // A preset may name a parameter that has not been claimed yet. Asking the collector
            // for it can bring a new claim, which has to be merged before the second search; an
            // entry still unknown is skipped.
            collector->findParam(fullName);
            mergeClaimedParams();
            node = params.find(entry.key);
            if (!node) continue;
        }
        CAudioParam* parameter = node->value;
        unlisted.remove(parameter);
        CAudioParamLock lock(parameter);
        if (!parameter->info && !parameter->resolveRemappedInfo(remaps, &lock, use)) continue;
        if (!loadsParam(parameter->info, includePersistent)) continue;
        if (CError* loadError =
                parameter->loadValues(*entry.value, &lock, defaultsMode, use, group, element, lastFlag)) {
            error = QEL_WRAP_IN(loadError, getFullName());
            break;
        }
    }

    if (!error && !defaultsMode) {
        for (auto& node : params) {
            CAudioParam* parameter = node.value;
            // Parameters claimed during the load are in params but were never put in unlisted, so
            // they are passed over as well.
            if (!unlisted.contains(parameter)) continue;
            CAudioParamLock lock(parameter);
            if (loadsParam(parameter->info, includePersistent))
                parameter->applyDefaults(group, element, lastFlag, &lock, use);
        }
        if (routingObserver) routingObserver->getRoutingLabels(use.undo, use.batch);
    }
    // Also after a failure: the entries loaded before it reach the audio side, so that the audio
    // storages match the live values.
    endLoad(ownBatch);
    return error;
}

bool CAudioParamRegistry::saveParam(CAudioParam* parameter, int32_t group, CArray<uint8_t>& bytes) {
    CAudioParamLock lock(parameter);
    if (!capturesParam(parameter->info)) return false;
    // For a single group, a parameter without elements in that group is left out of the preset
    // rather than stored empty.
    if (group >= 0) {
        const CAudioParamStorage& live = parameter->liveStorage;
        if (!live.hasFormat || group >= live.getGroupCount() || live.getElementCount(group) == 0)
            return false;
    }
    CError::printAndDelete(parameter->saveValues(bytes, &lock, group));
    return true;
}

// Fills the preset from the live values of one group or, with a negative group, of all. The
// callers hold presetMutex, because a master reads the name from its current program.
void CAudioParamRegistry::capturePreset(CAudioPreset& preset, int32_t group) {
    preset.clear();
    if (isMaster) {
        preset.name = currentPreset()->name;
    } else {
        preset.name = id;
        preset.name += ":";
        if (presetNameParam) {
            CAudioParamLock lock(presetNameParam);
            preset.name += presetNameParam->getText(group < 0 ? 0 : group, 0);
        }
    }
    paramMutex.lock();
    mergeClaimedParams();
    CArray<uint8_t> bytes;
    for (auto& node : params) {
        bytes.clearCount();
        if (saveParam(node.value, group, bytes)) preset.setEntry(node.key, bytes.data, bytes.size());
    }
    paramMutex.unlock();
}

void CAudioParamRegistry::onSelectorUpdate(const CAudioParamUpdate& update, const TValueCapture& capture) {
    if (!enumerationBank) return;
    // The undo record is dropped from the capture, while batch and applyNow are kept so that the
    // loaded values take the same way as the caller's writes.
    const TValueCapture use{nullptr, capture.batch, capture.applyNow};
    const int32_t count = enumerationBank->presets.size();
    auto pick = [&](int32_t i) {
        return update.values && i < update.elementCount ? roundToInt32(update.values[i]) : -1;
    };
    auto load = [&](int32_t index, int32_t element, bool last) {
        // A number outside the bank resets to defaults. In a bank of 3, the value 1.8 rounds to
        // preset 2, while 3, -1 and a missing value reset.
        if (index < 0 || index >= count) {
            resetStorableParams(use, update.group, element, last);
            return;
        }
        CError::printAndDelete(loadPresetEntries(enumerationBank->presets[index]->entries, false, false, use,
                                                 update.group, element, last));
    };
    if (!isElementEnum) {
        if (update.firstElement != 0) return;
        load(update.elementCount > 0 ? pick(0) : -1, -1, false);
        return;
    }
    if (update.replaceWholeGroup && update.firstElement == 0 && update.elementCount == 0) {
        resetStorableParams(use, update.group, -1, false);
        return;
    }
    // Values 0 and 1 starting at element 2 load preset 0 into element 2 and preset 1 into element
    // 3. The last flag is raised just for element 3, and just when the update replaces the whole
    // group.
    for (int32_t i = 0; i < update.elementCount; ++i)
        load(pick(i), update.firstElement + i, update.replaceWholeGroup && i == update.elementCount - 1);
}

void CAudioParamRegistry::resetStorableParams(const TValueCapture& capture, int32_t group, int32_t element,
                                              bool lastFlag) {
    TValueCapture use = capture;
    TPendingUpdateList* ownBatch = beginLoad(use);
    for (auto& node : params) {
        CAudioParam* parameter = node.value;
        CAudioParamLock lock(parameter);
        if (!parameter->info && !parameter->resolveRemappedInfo(remaps, &lock, use)) continue;
        const CAudioParamInfo* info = parameter->info;
        if (info->isStorable || (isGlobalParamStorable && info->isGlobal))
            parameter->applyDefaults(group, element, lastFlag, &lock, use);
    }
    endLoad(ownBatch);
}

// --- Presets, banks and programs -----------------------------------------------------------------

void CAudioParamRegistry::applyPreset(const CAudioPreset& preset, CAudioParamUndoData* undoRecord,
                                      bool includePersistent, int32_t group) {
    // A load error is printed and the name is applied all the same; activatePresetWhole is the
    // variant that puts the old values back.
    CError::printAndDelete(loadPresetEntries(preset.entries, false, includePersistent,
                                             TValueCapture{undoRecord, nullptr, 0}, group, -1, false));
    applyProgramName(preset.name, false, true, true, this, undoRecord, group < 0 ? 0 : group);
}

// Writes the name to two places: with its prefix into the current program, on a master only, and
// without it into the preset-name parameter. A caller's undoRecord takes precedence; undoable
// creates a record only when none was passed and an undo history exists.
void CAudioParamRegistry::applyProgramName(const CString& storedName, bool undoable, bool storeName,
                                           bool setParameter, const void* source,
                                           CAudioParamUndoData* undoRecord, int32_t group) {
    if (storeName && isMaster) {
        currentPreset()->name = storedName;
        notifyChange(source);
    }
    if (!setParameter || !presetNameParam) return;
    CString prefix, shown;
    splitPresetName(storedName, prefix, shown);
    if (!undoRecord && undoable && undo) {
        auto* record = new CAudioParamUndoData(CString("Program name change"), false, -1);
        // The source is this registry, whatever source the caller gave, so that the name listener
        // ignores the write.
        presetNameParam->setText(group, 0, shown, this, nullptr, TValueCapture{record, nullptr, 0});
        undo->addEntry(record);
    } else {
        presetNameParam->setText(group, 0, shown, this, nullptr, TValueCapture{undoRecord, nullptr, 0});
    }
}

// The undo mutex comes first because undo steps take it outside presetMutex; the opposite order
// could deadlock.
void CAudioParamRegistry::lockPresets() {
    if (undo) undo->getMutex().lock();
    presetMutex.lock();
}

void CAudioParamRegistry::unlockPresets() {
    releasePresetMutex();
    if (undo) undo->getMutex().unlock();
}

// The flag is raised before the lock is tried, so if another thread holds presetMutex, that thread
// finds it after unlocking.
void CAudioParamRegistry::renameProgramFromParameter() {
    {
        plat::SpinLockGuard guard(renameLock);
        renamePending = true;
    }
    applyPendingRename();
}

// Applies a waiting rename if presetMutex can be had. The loop looks at the flag again after each
// unlock, because another thread may have raised it and failed its tryLock in the meantime.
void CAudioParamRegistry::applyPendingRename() {
    for (;;) {
        {
            plat::SpinLockGuard guard(renameLock);
            if (!renamePending) return;
        }
        // Never waits: the thread that holds presetMutex applies the rename when it lets go.
        if (!presetMutex.tryLock()) return;
        {
            plat::SpinLockGuard guard(renameLock);
            // Cleared before the text is read: a change that comes during the read raises the flag
            // again and gets another round.
            renamePending = false;
        }
        // The name is the parameter's text now, not when the rename was asked for: a holder of
        // presetMutex may have written the parameter since (renamePreset), and the last text written
        // is the one the program must carry.
        CString name = id;
        name += ":";
        {
            CAudioParamLock lock(presetNameParam);
            name += presetNameParam->getText(0, 0);
        }
        applyProgramName(name, false, true, false, this, nullptr, 0);
        // This is a plain unlock because releasePresetMutex would call this function again; the
        // loop does the second look itself.
        presetMutex.unlock();
    }
}

// Code outside applyPendingRename must let go of presetMutex through this. A bare unlock would
// leave a rename that arrived meanwhile waiting for the next release.
void CAudioParamRegistry::releasePresetMutex() {
    presetMutex.unlock();
    applyPendingRename();
}

// With the naming "Patch", group -1 gives "Patch activate" and group 2 gives "Patch activate (3)",
// or the text of element 2 of the group-names parameter in place of the 3.
CString CAudioParamRegistry::activateLabel(int32_t group) {
    CString label = *presetNaming;
    label += " activate";
    if (group < 0) return label;
    label += " (";
    if (groupNamesParam) {
        label += groupNamesParam->getText(0, group);
    } else {
        label += CString::fromInt(group + 1);
    }
    label += ")";
    return label;
}

// The stream is read and checked before any lock is taken or undo record made, so an incompatible
// preset changes nothing. Bit 0 of flags includes persistent parameters.
CError* CAudioParamRegistry::activatePreset(CInputStream& stream, uint32_t flags, int32_t group) {
    CAudioPreset preset;
    QEL_TRY_IN(getFullName(), preset.load(stream));
    if (!isPresetCompatible(preset)) return QEL_RAISE_IN(getFullName(), kErrRegistryIncompatiblePreset);
    CAudioParamUndoData* record = undo ? new CAudioParamUndoData(activateLabel(group), false, -1) : nullptr;
    presetMutex.lock();
    applyPreset(preset, record, (flags & 1) != 0, group);
    releasePresetMutex();
    // Added after presetMutex is released, because the undo mutex is not held here and belongs
    // outside presetMutex.
    if (record) undo->addEntry(record);
    return nullptr;
}

// Either loads all values or puts the old ones back, and returns the load error that
// activatePreset would only print.
CError* CAudioParamRegistry::activatePresetWhole(CInputStream& stream, uint32_t flags, int32_t group) {
    CAudioPreset preset;
    QEL_TRY_IN(getFullName(), preset.load(stream));
    if (!isPresetCompatible(preset)) return QEL_RAISE_IN(getFullName(), kErrRegistryIncompatiblePreset);
    // The record captures the replaced values even without an undo history: they are what a failed
    // load puts back.
    auto* record = new CAudioParamUndoData(activateLabel(group), false, -1);
    lockPresets();
    if (CError* error = loadPresetEntries(preset.entries, false, (flags & 1) != 0,
                                          TValueCapture{record, nullptr, 0}, group, -1, false)) {
        // The restore gathers its writes in the collector's undo batch, which the undo mutex guards
        // (held from lockPresets on, outside presetMutex as an undo step takes it).
        releasePresetMutex();
        CAudioParamUndoData::restoreOldValues(record, *collector);
        if (undo) undo->getMutex().unlock();
        delete record;
        return error;
    }
    applyProgramName(preset.name, false, true, true, this, record, group < 0 ? 0 : group);
    unlockPresets();
    // addEntry takes over the record; without a history it has served its purpose and is deleted
    // here.
    if (undo)
        undo->addEntry(record);
    else
        delete record;
    return nullptr;
}

CError* CAudioParamRegistry::activateBank(CInputStream& stream, uint32_t flags) {
    CAudioPresetBank bank;
    QEL_TRY_IN(getFullName(), bank.load(stream));
    if (!isMaster) return nullptr; // only the master registry has programs to replace
    lockPresets();
    // Only as many programs as both banks have are replaced. With 8 session programs and a bank of
    // 3, programs 0 to 2 change and 3 to 7 stay.
    const int32_t n =
        bank.presets.size() < sessionBank->presets.size() ? bank.presets.size() : sessionBank->presets.size();
    // The programs to be used are all checked before the first is overwritten, so an incompatible
    // bank leaves the session bank as it was.
    for (int32_t i = 0; i < n; ++i) {
        if (!isPresetCompatible(*bank.presets[i])) {
            unlockPresets();
            return QEL_RAISE_IN(getFullName(), kErrRegistryIncompatibleBank);
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        sessionBank->presets[i]->copyFrom(*bank.presets[i]);
        delete programUndoHistories[i];
        programUndoHistories[i] = nullptr;
    }
    // The live values are reloaded only if the current program was replaced: a bank of 3 reloads
    // them for program 1 and not for program 5.
    if (bank.presets.size() > currentProgram) {
        if (undo) undo->clearHistory();
        applyPreset(*currentPreset(), nullptr, (flags & 1) != 0, -1);
    } else {
        notifyChange(this);
    }
    unlockPresets();
    return nullptr;
}

CError* CAudioParamRegistry::acquirePreset(bool factory, int32_t index, int32_t group,
                                           COutputStream& stream) {
    if (!isMaster) {
        CAudioPreset preset;
        presetMutex.lock();
        capturePreset(preset, group);
        CError* error = preset.save(stream);
        releasePresetMutex();
        return error ? QEL_WRAP_IN(error, getFullName()) : nullptr;
    }
    if (factory) {
        if (index < 0 || index >= factoryBank->presets.size())
            return QEL_RAISE_IN(getFullName(), kErrRegistryPresetIndex, index);
        QEL_TRY_IN(getFullName(), factoryBank->presets[index]->save(stream));
        return nullptr;
    }
    presetMutex.lock();
    if (index == -1) index = currentProgram;
    if (index < 0 || index >= sessionBank->presets.size()) {
        releasePresetMutex();
        return QEL_RAISE_IN(getFullName(), kErrRegistryPresetIndex, index);
    }
    // The current program's stored entries can lag behind the live values, so they are captured
    // first; other programs are saved as stored. The group argument plays no part on a master.
    if (index == currentProgram) capturePreset(*currentPreset(), -1);
    CError* error = sessionBank->presets[index]->save(stream);
    releasePresetMutex();
    return error ? QEL_WRAP_IN(error, getFullName()) : nullptr;
}

// Refreshes the current program from the live values; the caller holds presetMutex. It does not
// use capturePreset, because persistent values must also be copied into the other programs.
void CAudioParamRegistry::captureCurrentProgram() {
    CAudioPreset* current = currentPreset();
    current->clear();
    paramMutex.lock();
    mergeClaimedParams();
    CArray<uint8_t> bytes;
    for (auto& node : params) {
        bytes.clearCount();
        if (!saveParam(node.value, -1, bytes)) continue;
        current->setEntry(node.key, bytes.data, bytes.size());
        // A saved bank carries the live persistent values in every program.
        if (node.value->info->isPersistent)
            for (CAudioPreset* program : sessionBank->presets)
                if (program != current) program->setEntry(node.key, bytes.data, bytes.size());
    }
    paramMutex.unlock();
}

CError* CAudioParamRegistry::acquireBank(bool factory, COutputStream& stream) {
    if (!isMaster) return QEL_RAISE_IN(getFullName(), kErrRegistryNonMaster);
    if (factory) {
        QEL_TRY_IN(getFullName(), factoryBank->save(stream));
        return nullptr;
    }
    presetMutex.lock();
    captureCurrentProgram();
    CError* error = sessionBank->save(stream);
    releasePresetMutex();
    return error ? QEL_WRAP_IN(error, getFullName()) : nullptr;
}

int32_t CAudioParamRegistry::getProgramCount() const {
    if (!isMaster) return 0;
    return factoryBank->presets.isEmpty() ? 1 : factoryBank->presets.size();
}

int32_t CAudioParamRegistry::getCurrentProgram() {
    if (!isMaster) return 0;
    presetMutex.lock();
    const int32_t program = currentProgram;
    releasePresetMutex();
    return program;
}

CString CAudioParamRegistry::getCurrentProgramName() {
    return getProgramName(getCurrentProgram());
}

CString CAudioParamRegistry::getProgramName(int32_t index) {
    if (!isMaster) return CString();
    presetMutex.lock();
    CString name =
        index >= 0 && index < sessionBank->presets.size() ? sessionBank->presets[index]->name : CString();
    releasePresetMutex();
    return name;
}

void CAudioParamRegistry::getPresetNames(bool factory, CArray<CString*>& names, int32_t& current) {
    names.clear();
    current = -1;
    if (!isMaster) return;
    if (factory) {
        for (const CAudioPreset* preset : factoryBank->presets) names.add(preset->name);
        return;
    }
    presetMutex.lock();
    current = currentProgram;
    for (const CAudioPreset* preset : sessionBank->presets) names.add(preset->name);
    releasePresetMutex();
}

void CAudioParamRegistry::setCurrentProgram(int32_t program, const void* source) {
    if (!isMaster) return;
    lockPresets();
    if (program < 0 || program >= sessionBank->presets.size() || program == currentProgram) {
        unlockPresets();
        return;
    }
    // Live edits are stored in the program being left; otherwise switching back would bring the
    // older values.
    capturePreset(*currentPreset(), -1);
    // The running history goes to the old program's slot, and the history of the new program takes
    // its place.
    if (undo) undo->swapHistory(programUndoHistories[currentProgram], programUndoHistories[program]);
    CString prefix, shown;
    // The shown name is taken before the load, which may write the preset-name parameter and so
    // rename the program.
    splitPresetName(sessionBank->presets[program]->name, prefix, shown);
    // Moved before any parameter is written, so that a rename set off by the load or by setText
    // goes to the new program.
    currentProgram = program;
    // A copy: the program's entries must not change while they are loaded.
    CAudioPreset entries;
    entries.copyFrom(*currentPreset());
    // Parameters that are only persistent are left out, so their values carry over from program to
    // program.
    CError::printAndDelete(loadPresetEntries(entries.entries, false, false, kEmptyCapture, -1, -1, false));
    if (presetNameParam) presetNameParam->setText(0, 0, shown, source, nullptr, kEmptyCapture);
    notifyChange(source);
    unlockPresets();
}

// The current program's name also appears in the preset-name parameter, so it goes through
// applyProgramName and can be undone. For another program only the stored name changes, without an
// undo entry.
void CAudioParamRegistry::renamePreset(int32_t program, const CString& shownName, const void* source) {
    if (!isMaster) return;
    CString name = id;
    name += ":";
    name += shownName;
    lockPresets();
    if (program == currentProgram) {
        applyProgramName(name, true, true, true, source, nullptr, 0);
    } else if (program >= 0 && program < sessionBank->presets.size()) {
        sessionBank->presets[program]->name = name;
        notifyChange(source);
    }
    unlockPresets();
}

void CAudioParamRegistry::activateFactoryPreset(int32_t index) {
    if (!isMaster) return;
    lockPresets();
    if (index >= 0 && index < factoryBank->presets.size()) {
        CAudioParamUndoData* record =
            undo ? new CAudioParamUndoData(CString("ROM preset activate"), false, -1) : nullptr;
        // The factory values and name go into the current program; currentProgram does not move.
        applyPreset(*factoryBank->presets[index], record, false, -1);
        if (record) undo->addEntry(record);
    }
    unlockPresets();
}

// --- Default and A/B presets ---------------------------------------------------------------------

void CAudioParamRegistry::readStoredDefaultPreset() {
    CArray<uint8_t> bytes;
    appDataLocal()->readData(CString(kAppDataDefaultPreset), bytes, kAppDataTypePreset, false);
    if (bytes.isEmpty()) return;
    CAudioPreset stored;
    CMemoryReader reader(bytes.data, bytes.size());
    if (CError* error = stored.load(reader)) {
        delete error; // a damaged item leaves program 0 as the factory bank made it
        return;
    }
    sessionBank->presets[0]->copyFrom(stored);
    defaultPresetLoaded = true;
}

void CAudioParamRegistry::activate() {
    if (!isMaster) return;
    presetMutex.lock();
    const CAudioPreset& first = *sessionBank->presets[0];
    // Program 0 is loaded twice: first with persistent values and with defaults for unlisted
    // parameters, then in defaults mode, which touches just the listed parameters and leaves
    // persistent-only ones out.
    CError::printAndDelete(loadPresetEntries(first.entries, false, true, kEmptyCapture, -1, -1, false));
    CError::printAndDelete(loadPresetEntries(first.entries, true, false, kEmptyCapture, -1, -1, false));
    if (!defaultPresetLoaded) {
        CString name = hierarchy;
        name += "instance-name";
        collector->findParam(name)->resetValues(0, 0, nullptr, kEmptyCapture, false);
    }
    releasePresetMutex();
}

void CAudioParamRegistry::setDefaultPreset(CInputStream& stream) {
    if (!isMaster) return;
    CAudioPreset preset;
    if (CError* error = preset.load(stream)) {
        delete error;
        return;
    }
    presetMutex.lock();
    CError::printAndDelete(loadPresetEntries(preset.entries, true, false, kEmptyCapture, -1, -1, false));
    releasePresetMutex();
}

void CAudioParamRegistry::activateDefaultPreset() {
    if (!isMaster) return;
    CAudioParamUndoData* record =
        undo ? new CAudioParamUndoData(CString("Master reset"), false, -1) : nullptr;
    // presetMutex (and the undo mutex) before paramMutex, as every load takes them: the reset writes
    // the preset-name parameter, whose listener renames the program under presetMutex.
    lockPresets();
    paramMutex.lock();
    auto* batch = new TPendingUpdateList();
    const TValueCapture capture{record, batch, 0};
    for (auto& node : params) {
        CAudioParamLock lock(node.value);
        if (node.value->info && node.value->info->isStorable)
            node.value->resetValues(-1, -1, &lock, capture, false);
    }
    // Reset separately because the loop passes over this parameter when it is not storable.
    if (presetNameParam) presetNameParam->resetValues(-1, -1, nullptr, capture, false);
    if (routingObserver) routingObserver->getRoutingLabels(record, batch);
    handOver(batch);
    if (record) undo->addEntry(record);
    paramMutex.unlock();
    unlockPresets();
}

void CAudioParamRegistry::updateShadowPreset() {
    lockPresets();
    if (!shadowPreset) shadowPreset = new CAudioPreset();
    capturePreset(*shadowPreset, -1);
    if (undo) undo->copyHistory(shadowUndoHistory);
    unlockPresets();
}

void CAudioParamRegistry::exchangeShadowPreset() {
    lockPresets();
    // On first use the shadow is made from the live state, so the exchange applies the values it
    // started from. The nested call locks both mutexes again, which needs them to be recursive.
    if (!shadowPreset) updateShadowPreset();
    auto* live = new CAudioPreset();
    capturePreset(*live, -1);
    // No undo record is made, because the histories are exchanged along with the values and each
    // side keeps its own steps.
    applyPreset(*shadowPreset, nullptr, false, -1);
    if (undo) {
        THistory* scratch = nullptr;
        // scratch receives the live history while the shadow's becomes the running one, and the
        // next line stores it for the way back.
        undo->swapHistory(scratch, shadowUndoHistory);
        shadowUndoHistory = scratch;
    }
    delete shadowPreset;
    shadowPreset = live;
    unlockPresets();
}

} // namespace qel
