#include "UI/CPresetManager.h"

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CUserMessages.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/Clock.h"
#include "UI/CDynListPresets.h"
#include "UI/CFileDialog.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewBaseCtlEvents.h"
#include "UI/CViewPopups.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/ControlCreation.h"
#include "UI/EventParams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qel {

namespace {

CString eventString(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    return node ? node->value.getString() : CString();
}

int32_t selectedParagraphOf(const CTextView* view) {
    return view && view->wrapper ? view->wrapper->selectedParagraph : -1;
}

// The paragraphs a list shows, 0 while it shows its no-items title.
int32_t itemCount(const CTextView* view) {
    if (!view || !view->wrapper || view->showingNoItems) return 0;
    return view->wrapper->getParagraphCount();
}

CString paragraphText(const CTextView* view, int32_t index) {
    if (!view || !view->wrapper || index < 0 || index >= itemCount(view)) return CString();
    return view->wrapper->getParagraph(index).sourceText;
}

// Sets the list's values and brings its paragraphs up to date at once.
CError* setListValues(CTextView* view, const CArray<CString*>& values) {
    CValueList* list = view->valueListSource.resolve();
    if (!list) return nullptr;
    QEL_TRY(list->setValues(values));
    QEL_TRY(view->refreshTextSource());
    return nullptr;
}

void selectParagraph(CTextView* view, int32_t index) {
    if (!view || !view->wrapper) return;
    view->wrapper->setSelectedParagraph(index);
    view->scrollToSelectedParagraph();
}

} // namespace

void CPresetManager::initClassInfo(CClassInfo* info) {
    CFrame::initClassInfo(info);
    // The commands a user presses (buttons, their questions' answers) arrive through command<>: before
    // each, a name box about to open opens no more.
    info->bindEvent(kEventBankAdd, command<onBankAdd_binding>);
    info->bindEvent(kEventBankCanRename, onBankCanRename_binding);
    info->bindEvent(kEventBankDelete, command<onBankDelete_binding>);
    info->bindEvent(kEventBankLoad, command<onBankLoad_binding>);
    info->bindEvent(kEventBankRename, onBankRename_binding);
    info->bindEvent(kEventBankSave, command<onBankSave_binding>);
    info->bindEvent(kEventBankSort, command<onBankSort_binding>);
    info->bindEvent(kEventPerformBankLoad, onPerformBankLoad_binding);
    info->bindEvent(kEventPerformBankSave, onPerformBankSave_binding);
    info->bindEvent(kEventPerformPresetLoad, onPerformPresetLoad_binding);
    info->bindEvent(kEventPerformPresetSave, onPerformPresetSave_binding);
    info->bindEvent(kEventPresetActivate, command<onPresetActivate_binding>);
    info->bindEvent(kEventPresetAdd, command<onPresetAdd_binding>);
    info->bindEvent(kEventPresetCanRename, onPresetCanRename_binding);
    info->bindEvent(kEventPresetDelete, command<onPresetDelete_binding>);
    info->bindEvent(kEventPresetLoad, command<onPresetLoad_binding>);
    info->bindEvent(kEventPresetRename, onPresetRename_binding);
    info->bindEvent(kEventPresetReplace, command<onPresetReplace_binding>);
    info->bindEvent(kEventPresetSave, command<onPresetSave_binding>);
    info->bindEvent(kEventPresetSetDefault, command<onPresetSetDefault_binding>);
    info->bindEvent(kEventPresetUpdate, onPresetUpdate_binding);
    info->bindEvent(kEventSharedBanksUpdate, onSharedBanksUpdate_binding);
    info->bindEvent(kEventFollowBanks, onFollowBanks_binding);
    info->bindEvent(kEventBankSelected, onBankSelected_binding);
    info->bindEvent(kEventPresetSelected, onPresetSelected_binding);
}

CObject* CPresetManager::create() {
    return createZeroFilled<CPresetManager>();
}

CPresetManager::CPresetManager() : storeListener(this) {}

CPresetManager::~CPresetManager() {
    storeListener.detach();
}

CAppData* CPresetManager::store() const {
    return globalData ? appDataGlobal() : appDataLocal();
}

// --- Set-up ---------------------------------------------------------------------------------------

CError* CPresetManager::init() {
    QEL_TRY_IN(getFullName(), CWinDrag::init());
    checkRouting = getAttrBool(kAttrIsCheckRoutingCompatibility);
    midSide = getAttrBool(kAttrIsMidSide);
    sidechain = getAttrBool(kAttrIsSidechain);
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrInterfaceClient));
    interfaceClient.required = true;
    groupSelector = nullptr;
    if (!getAttrString(kAttrGroupSelector).isEmpty())
        QEL_TRY(findObjectByAttr(groupSelector, CString(kAttrGroupSelector), true));
    globalData = getAttrBool(kAttrIsGlobalData);
    const CString self = getFullName();
    listenObject(self, CString(kEventOnBankLoad), CString(kEventPerformBankLoad));
    listenObject(self, CString(kEventOnBankSave), CString(kEventPerformBankSave));
    listenObject(self, CString(kEventOnPresetLoad), CString(kEventPerformPresetLoad));
    listenObject(self, CString(kEventOnPresetSave), CString(kEventPerformPresetSave));
    return nullptr;
}

CError* CPresetManager::initChilds() {
    QEL_TRY_IN(getFullName(), CWinDrag::initChilds());
    bankList = dynamic_cast<CTextView*>(findObject(CString(".") + getAttrString(kAttrBankListPath)));
    presetList = dynamic_cast<CTextView*>(findObject(CString(".") + getAttrString(kAttrPresetListPath)));
    if (getAttrString(kAttrPresetListPath).isEmpty() || !presetList)
        return QEL_RAISE(kErrPresetManagerNoPresetList);

    const CString presetName = presetList->getFullName();
    listenObject(presetName, CString(CTextView::kEventSelectedParagraphChanged),
                 CString(kEventPresetSelected));
    if (bankList) {
        const CString bankName = bankList->getFullName();
        listenObject(bankName, CString(CTextView::kEventSelectedParagraphChanged),
                     CString(kEventBankSelected));
        listenObject(bankName, CString(CTextView::kEventParagraphTextChanged), CString(kEventBankRename));
    }
    listenObject(presetName, CString(CTextView::kEventParagraphDblClicked), CString(kEventPresetActivate));
    listenObject(presetName, CString(CTextView::kEventParagraphTextChanged), CString(kEventPresetRename));

    const char* bankNames[kBankButtonCount] = {kButtonAdd, kButtonDelete, kButtonLoad, kButtonSave};
    const CString bankRow = CString(".") + getAttrString(kAttrBankButtonsPath) + ".";
    for (int32_t i = 0; i < kBankButtonCount; ++i)
        bankButtons[i] = dynamic_cast<CView*>(findObject(bankRow + bankNames[i]));
    const char* presetNames[kPresetButtonCount] = {kButtonAdd,       kButtonDelete, kButtonReplace,
                                                   kButtonLoad,      kButtonSave,   kButtonActivate,
                                                   kButtonSetDefault};
    const CString presetRow = CString(".") + getAttrString(kAttrPresetButtonsPath) + ".";
    for (int32_t i = 0; i < kPresetButtonCount; ++i)
        presetButtons[i] = dynamic_cast<CView*>(findObject(presetRow + presetNames[i]));

    const CString& registry = getAttrString(kAttrParamRegistry);
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->listenRegistry(registry, this, registryListenerId);
    }
    storeName = getAttrString(kAttrRegistryStoreName);
    if (!storeName.isEmpty()) {
        storeListener.setStore(store(), storeName);
        // Another process's changes are seen by looking at the file while the window shows frames.
        CView* rootView = this;
        for (CObject* o = parent; o; o = o->parent)
            if (auto* v = dynamic_cast<CView*>(o)) rootView = v;
        const CString& windowName = rootView->getAttrString(kAttrWindow);
        if (CObject* window = windowName.isEmpty() ? nullptr : rootView->findObject(windowName))
            listenObject(window->getFullName(), CString(kEventRender), CString(kEventFollowBanks));
    }
    CError::printAndDelete(loadUserBanks(true));
    QEL_TRY_IN(getFullName(), onPresetUpdate());
    if (bankList) QEL_TRY_IN(getFullName(), restoreSelection());
    return nullptr;
}

void CPresetManager::releaseLinks() {
    dropWaitingChange();
    if (bankList && presetList) storeSelection();
    storeListener.detach();
    if (registryListenerId != kNoChannelId) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->unlistenRegistry(registryListenerId);
        registryListenerId = kNoChannelId;
    }
    CWinDrag::releaseLinks();
}

// --- User banks -----------------------------------------------------------------------------------

CError* CPresetManager::loadUserBanks(bool reread) {
    if (storeName.isEmpty()) return nullptr;
    CArray<uint8_t> bytes;
    store()->readData(storeName, bytes, kAppDataTypeList, reread);
    banksVersion = store()->getItemVersion(storeName);
    if (bytes.isEmpty()) return nullptr;
    CMemoryReader reader(bytes.data, bytes.size());
    // The banks read before a failure stay shown; the entry's file is set aside, so the next write
    // of the banks cannot destroy what could not be read.
    CError* error = CAudioPresetBank::loadList(reader, userBanks);
    if (error) {
        // Under the lock from the set-aside to the message: no other program's edit comes between.
        CAppDataEditLock edit(store(), CAppDataEditLock::kEditLockUIWaitMs);
        bool elsewhere = false;
        const CString aside = store()->moveItemAside(storeName, elsewhere);
        // What is shown becomes the user banks (the whole file stays set aside): without it the next
        // session would show none of them.
        const bool kept = !aside.isEmpty() && !userBanks.isEmpty() && edit && storeUserBanks();
        const int32_t shown = userBanks.size();
        const CString shownBanks = shown == 1
                                       ? CString("The first bank is")
                                       : CString("The first ") + CString::fromInt(shown) + " banks are";
        // A cap passed is said as it is; anything else is damage, whose decoder words stay in the log.
        CString said = CString(kMsgStoreSetAside) + store()->getPrimaryFolder() + storeName + "' ";
        if (CAudioPresetBank::isCapError(error)) {
            const CString reason = error->line(0).trimmed();
            said += CString("cannot all be shown: ") + reason.mid(0, 1).toLower() + reason.mid(1) +
                    (userBanks.isEmpty() ? CString(" No bank of it is shown")
                                         : CString(" ") + shownBanks + " shown and the rest are left out");
        } else {
            said += CString("cannot all be read: the file is damaged.") +
                    (userBanks.isEmpty() ? CString(" No bank of it is shown")
                                         : CString(" The banks read before that are shown"));
        }
        const auto message = [&](bool moved, bool keptShown) {
            CString text = said;
            if (keptShown)
                text += shown == 1 ? CString(", and it is kept as the user banks")
                                   : CString(", and they are kept as the user banks");
            text +=
                moved ? CString("; the whole file was moved to '") + aside + "' to keep it." : CString(".");
            return text;
        };
        if (aside.isEmpty()) {
            // Another program moved or replaced it first: that one tells.
            if (!elsewhere) postUserMessage(message(false, false));
        } else if (const CString moved = message(true, kept); !keepUserMessage(moved)) {
            // The message could not be kept: the file goes back (over what was written of it) and stays
            // where it is for the next process to meet, and this process does not write over it.
            if (store()->putItemBack(storeName, aside, kept)) {
                withdrawUserMessage(moved);
                showUserMessage(message(false, false));
            }
        }
    }
    if (CError* updateError = onPresetUpdate()) {
        if (!error) return updateError;
        delete updateError;
    }
    return error;
}

CError* CPresetManager::onSharedBanksUpdate() {
    CError::printAndDelete(loadUserBanks(false));
    return nullptr;
}

CError* CPresetManager::onFollowBanks() {
    const int64_t now = plat::uiClock().nowNs();
    if (waitingChange && now - lastRetryNs >= kChangeRetryNs) {
        lastRetryNs = now;
        retryWaitingChange();
    }
    if (inFlightShown && !isEditInFlight()) showEditInFlight();
    if (storeName.isEmpty() || now - lastFollowNs < kFollowIntervalNs) return nullptr;
    lastFollowNs = now;
    if (!store()->changedOnDisk(storeName)) return nullptr;
    // Read without the edit lock: a write replaces the file whole, and nothing is written here.
    int32_t followed = selectedBank() - kFirstUserBank;
    syncUserBanks(followed, false, true);
    return nullptr;
}

CError* CPresetManager::onBankSelected() {
    if (presetList) presetList->cancelLateEditBox();
    QEL_TRY(onPresetUpdate());
    noteSelectedBank();
    return nullptr;
}

CError* CPresetManager::onPresetSelected() {
    if (bankList) bankList->cancelLateEditBox();
    return onPresetUpdate();
}

void CPresetManager::noteSelectedBank() {
    const CAudioPresetBank* bank = bankList ? userBank(selectedBank() - kFirstUserBank) : nullptr;
    selectedShape = bank ? shapeOf(*bank) : CBankShape();
    selectedShapeRow = bank ? selectedBank() : -1;
}

bool CPresetManager::selectionStillChosen() {
    const CAudioPresetBank* bank = bankList ? userBank(selectedBank() - kFirstUserBank) : nullptr;
    // A row chosen since (in a way this manager did not note) is the user's choice as it is shown.
    if (!bank || selectedShapeRow != selectedBank()) return true;
    const CBankShape now = shapeOf(*bank);
    if (now.name == selectedShape.name && now.presets == selectedShape.presets) return true;
    postUserMessage(CString(kMsgBankGone));
    // The user was told and sees the row as it is: the bank shown there is the one now chosen.
    noteSelectedBank();
    return false;
}

bool CPresetManager::storeUserBanks() {
    if (storeName.isEmpty()) return false;
    CWriteSeqBuffer buffer;
    CError::printAndDelete(CAudioPresetBank::saveList(buffer, userBanks));
    CArray<uint8_t> bytes;
    buffer.getData(bytes);
    // A failed write is told to the user by the store; the banks stay as shown for this session, so
    // they can still be saved to a file.
    const bool written = store()->writeData(storeName, bytes, this, kAppDataTypeList);
    banksVersion = store()->getItemVersion(storeName);
    noteSelectedBank();
    // A write that failed notifies nobody: the lists are refreshed as its notification would have, and
    // show the change for this session, as the store's message says.
    if (!written) storeListener.onUpdate(nullptr);
    return written;
}

namespace {

std::string presetBytes(const CAudioPreset& preset) {
    CWriteSeqBuffer buffer;
    CError::printAndDelete(preset.save(buffer));
    CArray<uint8_t> bytes;
    buffer.getData(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.begin()), size_t(bytes.size()));
}

// What a preset holds apart from its name: its record's entries.
std::string presetContent(const CAudioPreset& preset) {
    CAudioPreset unnamed;
    unnamed.copyFrom(preset);
    unnamed.name = CString();
    return presetBytes(unnamed);
}

// Beyond this many cells an alignment of a bank's presets looks for their records alone.
constexpr int64_t kMaxAlignCells = 4000000;

// Places every known preset among a bank's presets, in order, others lying between them (added by another
// window or program): each where its record lies, or, renamed meanwhile, where its content does. map gets
// where each lies, -1 for one that could lie at places holding different presets, since a name given to
// the wrong one of two would later be given again by the window that made it, over this one's. Every
// place each could lie at is weighed, not only those of the placement with the most records kept: a
// preset renamed by another window and one added after it may explain the bank as well as two presets
// untouched. False when the bank does not hold them all.
bool alignPresets(const std::vector<std::string>& knownRecords, const std::vector<std::string>& knownContents,
                  const std::vector<std::string>& records, const std::vector<std::string>& contents,
                  std::vector<int32_t>& map) {
    const int32_t n = int32_t(knownRecords.size());
    const int32_t m = int32_t(records.size());
    map.assign(size_t(n), -1);
    if (n > m) return false;
    if (n == 0) return true;
    const bool byContent = int64_t(n) * (m - n + 1) <= kMaxAlignCells;
    auto matches = [&](int32_t i, int32_t j) {
        return records[size_t(j)] == knownRecords[size_t(i)] ||
               (byContent && contents[size_t(j)] == knownContents[size_t(i)]);
    };
    // The earliest place of each in the earliest placement, and the latest in the latest: known preset i
    // can lie at j exactly when it matches there, those before it fit before j and those after it after.
    std::vector<int32_t> earliest(size_t(n), 0), latest(size_t(n), 0);
    for (int32_t i = 0, j = 0; i < n; ++i, ++j) {
        while (j < m && !matches(i, j)) ++j;
        if (j >= m) return false;
        earliest[size_t(i)] = j;
    }
    for (int32_t i = n - 1, j = m - 1; i >= 0; --i, --j) {
        while (j >= 0 && !matches(i, j)) --j;
        latest[size_t(i)] = j;
    }
    // Each preset's place: the one place it can have, or the first of several holding one record; where
    // they hold different records, the one holding its own record, unless another preset of that record
    // may lie there too.
    std::vector<int32_t> strength(size_t(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t from = earliest[size_t(i)], to = latest[size_t(i)];
        const bool wide = int64_t(to - from + 1) * n > kMaxAlignCells;
        int32_t first = -1, own = -1;
        bool alike = true;
        for (int32_t j = from; j <= to; ++j) {
            if (wide && j != from && j != to) continue; // too many to weigh: the two ends
            const bool before = i == 0 || earliest[size_t(i - 1)] < j;
            const bool after = i == n - 1 || latest[size_t(i + 1)] > j;
            if (!before || !after || !matches(i, j)) continue;
            if (first < 0)
                first = j;
            else if (records[size_t(j)] != records[size_t(first)])
                alike = false;
            if (records[size_t(j)] == knownRecords[size_t(i)] && own < 0) own = j;
        }
        if (alike) {
            map[size_t(i)] = first;
            strength[size_t(i)] = 2;
        } else if (own >= 0) {
            map[size_t(i)] = own;
            strength[size_t(i)] = 1;
        }
    }
    // A place two presets were given: the one that could lie nowhere else keeps it; both lose it when
    // neither could.
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = i + 1; k < n; ++k) {
            if (map[size_t(i)] < 0 || map[size_t(i)] != map[size_t(k)]) continue;
            if (strength[size_t(i)] == strength[size_t(k)]) {
                map[size_t(k)] = -1;
                map[size_t(i)] = -1;
            } else if (strength[size_t(i)] > strength[size_t(k)]) {
                map[size_t(k)] = -1;
            } else {
                map[size_t(i)] = -1;
            }
        }
    }
    return true;
}

} // namespace

CPresetManager::CBankShape CPresetManager::shapeOf(const CAudioPresetBank& bank) {
    CBankShape shape;
    shape.name = bank.name;
    for (const CAudioPreset* preset : bank.presets) {
        shape.presets.push_back(presetBytes(*preset));
        shape.contents.push_back(presetContent(*preset));
    }
    return shape;
}

int32_t CPresetManager::findBank(const CBankShape& shape, int32_t near, bool grown,
                                 std::vector<int32_t>* presetMap) const {
    // Where each of the shape's presets lies in the bank, when the bank holds them all in order; -1 for a
    // preset that could lie at either of two places holding different presets (it cannot be told apart).
    auto holds = [&](const CAudioPresetBank& bank, bool exact, std::vector<int32_t>& map) {
        map.clear();
        if (bank.name != shape.name || (exact && bank.presets.size() != int32_t(shape.presets.size())))
            return false;
        const CBankShape now = shapeOf(bank);
        if (exact) {
            if (now.presets != shape.presets) return false;
            for (int32_t i = 0; i < bank.presets.size(); ++i) map.push_back(i);
            return true;
        }
        return alignPresets(shape.presets, shape.contents, now.presets, now.contents, map);
    };
    std::vector<int32_t> map, best;
    for (const bool exact : {true, false}) {
        if (!exact && !grown) break;
        int32_t found = -1;
        for (int32_t i = 0; i < userBanks.size(); ++i) {
            if (found >= 0 && std::abs(i - near) >= std::abs(found - near)) continue;
            if (!holds(*userBanks[i], exact, map)) continue;
            found = i;
            best = map;
        }
        if (found >= 0) {
            if (presetMap) *presetMap = best;
            return found;
        }
    }
    return -1;
}

bool CPresetManager::syncUserBanks(int32_t& followed, bool required, bool grown,
                                   std::vector<int32_t>* presetMap, const CBankShape* known) {
    if (storeName.isEmpty()) return true;
    CAppData* data = store();
    if (data->changedOnDisk(storeName)) {
        CArray<uint8_t> bytes;
        data->readData(storeName, bytes, kAppDataTypeList, true);
    }
    // Told, the user sees the banks as they are stored: the bank at the selected row is the one chosen from
    // now on.
    const auto bankGone = [this] {
        postUserMessage(CString(kMsgBankGone));
        noteSelectedBank();
        return false;
    };
    if (data->getItemVersion(storeName) == banksVersion) {
        if (!known) return true;
        // A waiting edit's bank among the banks as shown: they may have been read again since the edit
        // was asked for.
        std::vector<int32_t> map;
        followed = findBank(*known, followed, grown, &map);
        if (followed >= 0 && presetMap) *presetMap = map;
        return followed >= 0 || !required || bankGone();
    }
    // The bank is known by its content: the banks read again replace every bank object.
    const bool following = known || userBank(followed) != nullptr;
    const CBankShape identity = known ? *known : following ? shapeOf(*userBank(followed)) : CBankShape();
    // A bank whose name is being typed: the name goes to that bank wherever it now lies.
    const int32_t renamed = bankList ? bankList->paragraphBeingEdited() - kFirstUserBank : -1;
    const bool renaming = userBank(renamed) != nullptr;
    const CBankShape renamedIdentity = renaming ? shapeOf(*userBank(renamed)) : CBankShape();
    const bool selected = bankList && selectedBank() == followed + kFirstUserBank;
    const int32_t preset = selectedPreset();
    // A preset name being typed in the followed bank goes to that preset wherever it now lies.
    const int32_t typed = following && (selected || !bankList) ? presetList->paragraphBeingEdited() : -1;
    CError::printAndDelete(loadUserBanks(false));
    if (renaming) {
        if (const int32_t now = findBank(renamedIdentity, renamed, false, nullptr); now >= 0) {
            bankList->moveParagraphEdit(now + kFirstUserBank);
        } else {
            bankList->closeEditBox();
            postUserMessage(CString(kMsgRenamedBankGone));
        }
    }
    std::vector<int32_t> map;
    const int32_t found = following ? findBank(identity, followed, grown, &map) : -1;
    if (found < 0) {
        followed = -1;
        if (typed >= 0) {
            // The preset's bank is gone: the name would land on another bank's preset.
            presetList->closeEditBox();
            if (!required) postUserMessage(CString(kMsgRenamedPresetGone));
        }
        return !required || bankGone();
    }
    if (presetMap) *presetMap = map;
    auto mapped = [&](int32_t index) { return index < int32_t(map.size()) ? map[size_t(index)] : index; };
    if (selected) {
        // The selection follows its bank, and its preset.
        selectParagraph(bankList, found + kFirstUserBank);
        CError::printAndDelete(onPresetUpdate());
        if (preset >= 0 && mapped(preset) >= 0) selectParagraph(presetList, mapped(preset));
    }
    if (typed >= 0) {
        if (mapped(typed) >= 0) {
            presetList->moveParagraphEdit(mapped(typed));
        } else {
            presetList->closeEditBox();
            postUserMessage(CString(kMsgRenamedPresetGone));
        }
    }
    followed = found;
    return true;
}

CPresetManager::CBankEdit::CBankEdit(CPresetManager* manager, int32_t bank, bool required, bool grown,
                                     const CBankShape* known, int32_t waitMs, bool tellBusy)
    : lock(manager->storeName.isEmpty() ? nullptr : manager->store(), waitMs), followed(bank) {
    if (!lock) {
        followed = -1;
        if (lock.failure() == EWOULDBLOCK && !tellBusy) {
            waiting = true; // the caller tries again later: nothing is told or shown anew
            return;
        }
        const CString& folder = manager->store()->getPrimaryFolder();
        if (lock.failure() == EWOULDBLOCK)
            postUserMessage(CString(kMsgBanksBusy) + editLockHolder(folder) + kMsgBanksBusyEnd);
        else // waiting would not help: the system's words
            postUserMessage(CString("The folder '") + folder + "' cannot be locked (" +
                            CSystem::errorWords(lock.failure()) + "), so this change was not made.");
        // What the user typed or chose is shown no more: the lists show the banks as they are.
        CError::printAndDelete(manager->onPresetUpdate());
        return;
    }
    presetCount = known                     ? int32_t(known->presets.size())
                  : manager->userBank(bank) ? manager->userBank(bank)->presets.size()
                                            : 0;
    allowed = manager->syncUserBanks(followed, required, grown, &presetMap, known);
}

CError* CPresetManager::changeBanks(int32_t bank, bool required, bool grown, BankChange change) {
    // One edit at a time: its command was off, but a name box answered or a question confirmed reaches
    // here all the same. Made after the waiting one, it would act on rows the waiting one moves.
    if (waitingChange) {
        postUserMessage(CString(kMsgEditInFlight));
        return onPresetUpdate();
    }
    CBankEdit edit(this, bank, required, grown, nullptr, CAppDataEditLock::kEditLockUIWaitMs, false);
    if (edit.busy()) {
        lastRetryNs = plat::uiClock().nowNs();
        CWaitingChange waiting;
        waiting.bank = bank;
        // The bank as the user saw it: nothing was read or shown anew since the edit was asked for.
        if (const CAudioPresetBank* now = userBank(bank)) waiting.shape = shapeOf(*now);
        waiting.required = required;
        waiting.grown = grown;
        waiting.change = std::move(change);
        waiting.untilNs = lastRetryNs + kChangeWaitNs;
        waitingChange = std::move(waiting);
        showEditInFlight();
        return nullptr;
    }
    if (!edit.ok()) return nullptr;
    return change(edit);
}

void CPresetManager::retryWaitingChange() {
    const bool last = plat::uiClock().nowNs() >= waitingChange->untilNs;
    // One attempt, not waiting: the next frame tries again.
    CBankEdit edit(this, waitingChange->bank, waitingChange->required, waitingChange->grown,
                   waitingChange->shape ? &*waitingChange->shape : nullptr, 0, last);
    if (edit.busy()) return;
    const CWaitingChange made = std::move(*waitingChange);
    waitingChange.reset();
    if (edit.ok()) CError::printAndDelete(made.change(edit));
    showEditInFlight();
}

void CPresetManager::dropWaitingChange() {
    if (!waitingChange) return;
    waitingChange.reset();
    CString holder;
    if (CString folder; store()->tryPrimaryFolder(folder)) holder = editLockHolder(folder);
    postUserMessage(CString(kMsgBanksBusy) + holder + kMsgBanksBusyEnd);
}

bool CPresetManager::isEditInFlight() const {
    // An answer that does not come (the audio side gone) holds the commands off no longer than a wait.
    const int64_t since = plat::uiClock().nowNs() - kChangeWaitNs;
    return waitingChange || std::any_of(requests.begin(), requests.end(), [since](const auto& request) {
               return request.second.storePreset && request.second.askedNs > since;
           });
}

void CPresetManager::cancelLateNameBoxes() {
    if (bankList) bankList->cancelLateEditBox();
    if (presetList) presetList->cancelLateEditBox();
}

void CPresetManager::showEditInFlight() {
    const bool wasShown = inFlightShown;
    inFlightShown = isEditInFlight();
    // A name box asked for before the edit began waiting would take a name the edit cannot be given.
    if (waitingChange) cancelLateNameBoxes();
    // A command held down while it was on (the press closed a name box, whose name now waits) goes off
    // under the pointer: its release would land on nothing.
    CWindowSharedData* shared = windowSharedData;
    CView* pressed = shared && !wasShown ? shared->getPressedView() : nullptr;
    const bool pressedOn = pressed && pressed->isDescendantOfPath(getFullName()) && !isDisabledUp(pressed);
    CError::printAndDelete(updateButtons());
    if (pressedOn && isDisabledUp(pressed)) {
        // Not made, and said so at once; the press ends here, so its release makes nothing even when the
        // command is on again by then.
        const bool right = shared->heldButton == kButtonCodeRight;
        shared->setPressedView(nullptr);
        CError::printAndDelete(pressed->runEvent(CString(right ? kEventMouseCancelR : kEventMouseCancel)));
        postUserMessage(CString(kMsgPressedWhileWaiting));
    }
    const CString note = waitingChange ? CString(kMsgBanksInUse) : CString();
    if (getAttrString(CWindowSharedData::kAttrWindowStatusNote) == note) return;
    CError::printAndDelete(
        setAttributeLiteral(CString(CWindowSharedData::kAttrWindowStatusNote), note, false));
    const CString& statusPath = getAttrString(CWindowSharedData::kAttrWindowStatusPath);
    if (CObject* status = statusPath.isEmpty() ? nullptr : findObject(CString(".") + statusPath))
        CError::printAndDelete(
            status->setAttributeLiteral(CString(CWindowSharedData::kAttrStatusTitle), note, true));
    // Once the note goes, the hint of what lies under the pointer comes back.
    if (note.isEmpty() && windowSharedData) CError::printAndDelete(windowSharedData->setHintView());
}

bool CPresetManager::roomFor(int32_t banks, int32_t presets) const {
    int32_t held = 0;
    for (const CAudioPresetBank* bank : userBanks) held += bank->presets.size();
    if (userBanks.size() + banks <= kMaxBanksInList && held + presets <= kMaxPresetsInList) return true;
    postUserMessage(CString("The user banks may hold ") + CString::fromInt(kMaxBanksInList) + " banks and " +
                    CString::fromInt(kMaxPresetsInList) +
                    " presets in all, so this is not added. Delete some first, or save banks to files.");
    return false;
}

CAudioPresetBank* CPresetManager::userBank(int32_t index) const {
    return index >= 0 && index < userBanks.size() ? userBanks[index] : nullptr;
}

int32_t CPresetManager::selectedBank() const {
    return bankList ? selectedParagraphOf(bankList) : kFirstUserBank;
}

int32_t CPresetManager::selectedPreset() const {
    return selectedParagraphOf(presetList);
}

// --- The refresh ----------------------------------------------------------------------------------

void CPresetManager::onRegistryUpdate(bool factoryList, const CString& id, const CArray<CString*>& names,
                                      uint32_t currentIndex) {
    registryId = id;
    if (factoryList) {
        factoryNames = names;
    } else {
        sessionNames = names;
        currentProgram = int32_t(currentIndex);
    }
    CError::printAndDelete(onPresetUpdate());
}

CError* CPresetManager::onPresetUpdate() {
    if (!presetList || !presetList->valueListSource.resolve()) return nullptr;
    if (presetList->wrapper) presetList->wrapper->setActiveParagraph(-1);
    CArray<CString*> names;
    bool markCurrent = false;
    const CAudioPresetBank* bank = userBank(0);
    if (bankList && bankList->valueListSource.resolve()) {
        CArray<CString*> banks;
        banks.add(CString(kTextSessionBank));
        banks.add(CString(kTextFactoryRom));
        for (const CAudioPresetBank* b : userBanks) banks.add(b->name);
        QEL_TRY(setListValues(bankList, banks));
        QEL_TRY(bankList->fixSelectedParagraph(false));
        const int32_t b = selectedParagraphOf(bankList);
        bank = b >= kFirstUserBank ? userBank(b - kFirstUserBank) : nullptr;
        if (b == kFactoryRom) {
            if (registryListenerId != kNoChannelId)
                for (const CString* name : factoryNames)
                    names.add(CAudioParamRegistry::shownPresetName(*name));
        } else if (b < kFirstUserBank) {
            if (registryListenerId != kNoChannelId)
                for (const CString* name : sessionNames)
                    names.add(CAudioParamRegistry::shownPresetName(*name));
            markCurrent = true;
        }
    }
    if (bank) {
        for (const CAudioPreset* preset : bank->presets) {
            if (checkRouting && !CAudioPreset::checkRoutingParams(preset->entries, midSide, sidechain))
                names.add(listTextNotAvailable() + kTextRoutingMismatch +
                          CAudioParamRegistry::shownPresetName(preset->name));
            else
                names.add(CAudioParamRegistry::shownPresetName(preset->name));
        }
    }
    QEL_TRY(setListValues(presetList, names));
    QEL_TRY(presetList->fixSelectedParagraph(false));
    if (markCurrent && presetList->wrapper) presetList->wrapper->setActiveParagraph(currentProgram);
    if (pendingPresetSelection >= 0 && !names.isEmpty()) {
        if (pendingPresetSelection < names.size()) selectParagraph(presetList, pendingPresetSelection);
        pendingPresetSelection = -1;
    }
    QEL_TRY(updateButtons());
    if (bankRenamePending) {
        bankRenamePending = false;
        if (bankList) QEL_TRY(bankList->startParagraphEdit(selectedParagraphOf(bankList), true));
    }
    if (presetRenamePending) {
        presetRenamePending = false;
        QEL_TRY(presetList->startParagraphEdit(selectedParagraphOf(presetList), true));
    }
    return nullptr;
}

CError* CPresetManager::updateButtons() {
    const int32_t b = bankList ? selectedParagraphOf(bankList) : 0;
    const bool user = !bankList || b > kFactoryRom;
    const bool rom = bankList && b == kFactoryRom;
    const int32_t p = selectedPreset();
    const bool selected = itemCount(presetList) > 0 && p >= 0;
    // While an edit is in flight every command that changes the user banks is off; those that only
    // read them (Save, Activate, Set as Default) and the selection stay.
    const bool inFlight = isEditInFlight();
    bool bankDisabled[kBankButtonCount] = {};
    bankDisabled[kBankAdd] = inFlight;
    bankDisabled[kBankDelete] = !user || inFlight;
    bankDisabled[kBankLoad] = inFlight;
    bool presetDisabled[kPresetButtonCount] = {};
    presetDisabled[kPresetAddButton] = !user || inFlight;
    presetDisabled[kPresetDeleteButton] = !(user && selected) || inFlight;
    presetDisabled[kPresetReplaceButton] = !(user && selected) || inFlight;
    const int32_t active = presetList->wrapper ? presetList->wrapper->activeParagraph : -1;
    // In the Session Bank a file loads only into the current program.
    presetDisabled[kPresetLoadButton] =
        ((rom || !selected) && !user) || (b == kSessionBank && p != active) || (user && inFlight);
    presetDisabled[kPresetSaveButton] = !selected;
    presetDisabled[kPresetActivateButton] = !selected;
    presetDisabled[kPresetSetDefaultButton] = !selected;
    for (int32_t i = 0; i < kBankButtonCount; ++i)
        if (bankButtons[i]) CError::printAndDelete(bankButtons[i]->setDisabled(bankDisabled[i]));
    for (int32_t i = 0; i < kPresetButtonCount; ++i)
        if (presetButtons[i]) CError::printAndDelete(presetButtons[i]->setDisabled(presetDisabled[i]));
    const bool sortHidden =
        presetList->showingNoItems || itemCount(presetList) < 2 || (bankList && b < kFirstUserBank);
    QEL_TRY(setAttributeInt(CString(kAttrIsSortButtonDisabled), inFlight ? 1 : 0, true));
    return setAttributeInt(CString(kAttrIsSortButtonHidden), sortHidden ? 1 : 0, true);
}

// --- The stored selection ---------------------------------------------------------------------------

void CPresetManager::storeSelection() {
    const CString text = CString::fromInt(selectedParagraphOf(bankList)) + " " +
                         CString::fromInt(selectedParagraphOf(presetList));
    appDataLocal()->writeString(CString(kSelectionItem), text, this);
}

CError* CPresetManager::restoreSelection() {
    const CString text = appDataLocal()->readString(CString(kSelectionItem), CString());
    CArray<CString*> parts;
    text.split(parts, ' ', true, true);
    if (parts.size() != 2) return nullptr;
    const int32_t bank = parts[0]->toInt(0);
    const int32_t preset = parts[1]->toInt(0);
    if (bank < 0 || bank >= itemCount(bankList) || preset < 0) return nullptr;
    selectParagraph(bankList, bank);
    pendingPresetSelection = preset;
    QEL_TRY(onPresetUpdate());
    return nullptr;
}

// --- Bank commands --------------------------------------------------------------------------------

CError* CPresetManager::onBankAdd(CEventParams* params) {
    if (!bankList) return nullptr;
    const bool insert = eventBool(params, kParamIsInsert);
    return changeBanks(selectedBank() - kFirstUserBank, false, false,
                       [this, insert](CBankEdit& edit) -> CError* {
                           if (!roomFor(1, 0)) return nullptr;
                           const int32_t followed = edit.bank();
                           const int32_t s = followed >= 0 ? followed + kFirstUserBank
                                                           : std::min(selectedBank(), kFirstUserBank - 1);
                           int32_t paragraph = userBanks.size() + kFirstUserBank;
                           auto* bank = new CAudioPresetBank();
                           bank->name = getAttrString(kAttrDefBankName);
                           if (insert) {
                               paragraph = std::max(s, kFirstUserBank);
                               userBanks.insertAt(paragraph - kFirstUserBank, bank);
                           } else {
                               userBanks.add(bank);
                           }
                           storeUserBanks();
                           selectParagraph(bankList, paragraph);
                           noteSelectedBank();
                           // The new bank's name box opens at the refresh that follows.
                           bankRenamePending = true;
                           presetRenamePending = false;
                           return nullptr;
                       });
}

CError* CPresetManager::onBankCanRename() {
    if (bankList && selectedBank() >= kFirstUserBank && !isEditInFlight())
        QEL_TRY(bankList->startParagraphEdit(selectedBank(), false));
    return nullptr;
}

CError* CPresetManager::onBankRename(CEventParams* params) {
    if (!bankList) return nullptr;
    // The paragraph whose text was edited (the list follows its bank while the name is typed), else the
    // selected one.
    int32_t s = selectedBank();
    if (int32_t edited = -1; readEventInt(params, kParamParagraphIndex, edited) && edited >= 0) s = edited;
    if (s < kFirstUserBank || !userBank(s - kFirstUserBank)) return nullptr;
    const CString name = paragraphText(bankList, s);
    return changeBanks(s - kFirstUserBank, true, false, [this, name](CBankEdit& edit) -> CError* {
        userBank(edit.bank())->name = name;
        storeUserBanks();
        return nullptr;
    });
}

CError* CPresetManager::onBankDelete() {
    if (!bankList) return nullptr;
    const int32_t s = selectedBank();
    if (s < kFirstUserBank || !userBank(s - kFirstUserBank)) return nullptr;
    // The bank the user chose: another window or program may have changed the one at that row since.
    if (!selectionStillChosen()) return nullptr;
    return changeBanks(s - kFirstUserBank, true, false, [this](CBankEdit& edit) -> CError* {
        userBanks.deleteAt(edit.bank());
        storeUserBanks();
        return nullptr;
    });
}

CError* CPresetManager::onBankSort() {
    if (!userBank(selectedBank() - kFirstUserBank) || !selectionStillChosen()) return nullptr;
    return changeBanks(selectedBank() - kFirstUserBank, true, false, [this](CBankEdit& edit) -> CError* {
        CAudioPresetBank* bank = userBank(edit.bank());
        CAudioPresetBank sorted;
        CAudioPresetBank::copySorted(*bank, sorted);
        bank->copyPresets(sorted.presets);
        storeUserBanks();
        return nullptr;
    });
}

CError* CPresetManager::openFileDialog(int32_t mode, const CString& fileName, bool bank, const char* answer) {
    CFileDialog request;
    request.mode = mode;
    request.fileName = fileName;
    request.filters.findOrInsert(CString(bank ? kBankExtension : kPresetExtension))->value =
        CString(bank ? kBankFilterTitle : kPresetFilterTitle);
    request.resultEvent = answer;
    request.folderKey = bank ? kBankFolderKey : kPresetFolderKey;
    QEL_TRY(CFileDialog::open(this, request));
    return nullptr;
}

CError* CPresetManager::onBankLoad() {
    QEL_TRY(openFileDialog(CFileDialog::kModeOpen, CString(), true, kEventOnBankLoad));
    return nullptr;
}

CError* CPresetManager::onBankSave() {
    if (!bankList) return nullptr;
    const CString name = getAttrString(kAttrFilenamePrefix) + paragraphText(bankList, selectedBank());
    QEL_TRY(openFileDialog(CFileDialog::kModeSave, name, true, kEventOnBankSave));
    return nullptr;
}

bool CPresetManager::adoptPrefix(CAudioPreset& preset) const {
    CString prefix, shown;
    CAudioParamRegistry::splitPresetName(preset.name, prefix, shown);
    const CString& compat = getAttrString(kAttrPresetIdCompat);
    if (!compat.isEmpty() && prefix == compat) {
        preset.name = registryId + ":" + shown;
        return true;
    }
    return prefix == registryId;
}

CError* CPresetManager::onPerformBankLoad(CEventParams* params) {
    const CString fileName = eventString(params, kParamFilename);
    if (fileName.isEmpty()) return nullptr;
    const CString file = eventString(params, kParamPath) + fileName;
    return changeBanks(selectedBank() - kFirstUserBank, false, false,
                       [this, file](CBankEdit& edit) { return loadBankFile(edit, file); });
}

CError* CPresetManager::loadBankFile(CBankEdit& edit, const CString& file) {
    int32_t insertAt = std::min(std::max(edit.bank(), -1), userBanks.size() - 1);
    CAudioPresetBank loaded;
    bool usable = false;
    CString refusal;
    if (CError* error = loaded.loadFile(file)) {
        if (CAudioPresetBank::isCapError(error)) {
            const CString reason = error->line(0).trimmed();
            refusal = CString("The bank file is refused: ") + reason.mid(0, 1).toLower() + reason.mid(1);
        }
        delete error;
    } else {
        usable = true;
        for (CAudioPreset* preset : loaded.presets) usable = usable && adoptPrefix(*preset);
    }
    if (!usable) {
        CEventParams said;
        if (!refusal.isEmpty()) said.findOrInsertC(kParamTitleMessage)->value.setString(refusal);
        QEL_TRY(runCommand(CString(kEventErrorBankLoad), refusal.isEmpty() ? nullptr : &said));
        return nullptr;
    }
    if (!roomFor(1, loaded.presets.size())) return nullptr;
    auto* bank = new CAudioPresetBank();
    // The bank keeps the name in its file, even that of a fixed bank: several banks may share a name.
    bank->name = loaded.name;
    bank->copyPresets(loaded.presets);
    ++insertAt;
    userBanks.insertAt(insertAt, bank);
    storeUserBanks();
    selectParagraph(bankList, insertAt + kFirstUserBank);
    noteSelectedBank();
    return nullptr;
}

CError* CPresetManager::onPerformBankSave(CEventParams* params) {
    const CString fileName = eventString(params, kParamFilename);
    if (fileName.isEmpty()) return nullptr;
    const CString path = eventString(params, kParamPath) + fileName;
    const int32_t index = selectedBank() - kFirstUserBank;
    if (const CAudioPresetBank* bank = userBank(index)) {
        QEL_TRY(writeBankFile(path, *bank));
        return nullptr;
    }
    if ((index == kSessionBank - kFirstUserBank || index == kFactoryRom - kFirstUserBank) &&
        registryListenerId != kNoChannelId) {
        CAudioInterfaceClient* client = interfaceClient.resolve();
        if (!client) return nullptr;
        CPresetRequestInfo info;
        info.tag = ++requestCounter;
        info.saveBankFile = true;
        info.filePath = path;
        requests[info.tag] = info;
        client->requestBank(registryListenerId, uint32_t(info.tag),
                            index == kFactoryRom - kFirstUserBank ? 1 : 0);
    }
    return nullptr;
}

CError* CPresetManager::writeBankFile(const CString& path, const CAudioPresetBank& bank) {
    if (CError* error = bank.writeFile(path)) {
        delete error;
        QEL_TRY(runCommand(CString(kEventErrorBankSave), nullptr));
    }
    return nullptr;
}

CError* CPresetManager::onBankData(uint32_t tag, const CAudioPresetBank& bank) {
    auto found = requests.find(int32_t(tag));
    if (found == requests.end()) return nullptr;
    const CPresetRequestInfo info = found->second;
    // The record goes whatever the outcome: a failed write has reported itself.
    requests.erase(found);
    if (info.saveBankFile) QEL_TRY(writeBankFile(info.filePath, bank));
    return nullptr;
}

// --- Preset commands ------------------------------------------------------------------------------

int32_t CPresetManager::selectedGroup() {
    return groupSelector ? groupSelector->getSelectedGroup() : -1;
}

void CPresetManager::requestPreset(CPresetRequestInfo& info, bool factory, int32_t index, int32_t group) {
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!client) return;
    info.tag = ++requestCounter;
    info.askedNs = plat::uiClock().nowNs();
    requests[info.tag] = info;
    client->requestPreset(registryListenerId, uint32_t(info.tag), factory ? 1 : 0, uint32_t(index),
                          uint32_t(group));
}

CError* CPresetManager::onPresetActivate() {
    if (registryListenerId == kNoChannelId) return nullptr;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!client) return nullptr;
    const int32_t s = selectedBank();
    const int32_t p = selectedPreset();
    if (bankList && (s == kFactoryRom || s == kSessionBank)) {
        if (p < 0) return nullptr;
        if (s == kFactoryRom)
            client->activateFactoryPreset(registryListenerId, uint32_t(p));
        else
            client->setCurrentProgram(registryListenerId, uint32_t(p));
        return nullptr;
    }
    const CAudioPresetBank* bank = userBank(s - kFirstUserBank);
    if (bank && p >= 0 && p < bank->presets.size())
        client->activatePreset(registryListenerId, *bank->presets[p], uint32_t(selectedGroup()));
    return nullptr;
}

CError* CPresetManager::onPresetAdd(CEventParams* params) {
    storeCurrentState(eventBool(params, kParamIsInsert), false);
    return nullptr;
}

CError* CPresetManager::onPresetReplace() {
    storeCurrentState(false, true);
    return nullptr;
}

void CPresetManager::storeCurrentState(bool insert, bool replace) {
    // Its button was on when pressed (an off one takes no press): another change began in between.
    if (isEditInFlight()) {
        postUserMessage(CString(kMsgEditInFlight));
        return;
    }
    if (registryListenerId == kNoChannelId || registryId.isEmpty()) return;
    if (bankList && selectedBank() < kFirstUserBank) return;
    if (userBanks.isEmpty()) userBanks.add(new CAudioPresetBank());
    const int32_t index = selectedBank() - kFirstUserBank;
    if (!userBank(index)) return;
    CPresetRequestInfo info;
    info.storePreset = true;
    info.insert = insert;
    info.replace = replace;
    info.userBank = index;
    info.presetIndex = selectedPreset();
    requestPreset(info, false, -1, selectedGroup());
    showEditInFlight();
}

CError* CPresetManager::onPresetData(uint32_t tag, const CAudioPreset& preset) {
    auto found = requests.find(int32_t(tag));
    if (found == requests.end()) return nullptr;
    CPresetRequestInfo info = found->second;
    requests.erase(found);
    if (!info.storePreset) {
        if (info.savePresetFile)
            QEL_TRY(writePresetFile(info.filePath, preset));
        else if (info.setDefault)
            storeDefaultPreset(preset);
        return nullptr;
    }
    // The answer ends the add's wait for the registry: it is made now, waits for the banks' lock, or
    // is not made; the commands then follow.
    if (!userBank(info.userBank)) {
        showEditInFlight();
        return nullptr;
    }
    // An add applies to its bank even when others added presets to it meanwhile; a replace needs the
    // bank as it was.
    const auto answer = std::make_shared<CAudioPreset>();
    answer->copyFrom(preset);
    QEL_TRY(changeBanks(info.userBank, true, !info.replace,
                        [this, info, answer](CBankEdit& edit) { return storePreset(edit, info, *answer); }));
    showEditInFlight();
    return nullptr;
}

CError* CPresetManager::storePreset(CBankEdit& edit, const CPresetRequestInfo& info,
                                    const CAudioPreset& preset) {
    CAudioPresetBank* bank = userBank(edit.bank());
    if (!info.replace && !roomFor(0, 1)) return nullptr;
    // The preset of the request, not the one selected now, wherever it now lies.
    int32_t t = edit.preset(info.presetIndex);
    const bool inRange = t >= 0 && t < bank->presets.size();
    bool isNew = true;
    if (info.insert && inRange) {
        bank->presets.insertAt(t, new CAudioPreset());
    } else if (info.replace && inRange) {
        isNew = false;
    } else {
        bank->addPreset();
        t = bank->presets.size() - 1;
    }
    CAudioPreset* target = bank->presets[t];
    CString shown = CAudioParamRegistry::shownPresetName(isNew ? preset.name : target->name);
    if (isNew && shown.isEmpty()) shown = getAttrString(kAttrDefPresetName);
    target->copyFrom(preset);
    target->name = registryId + ":" + shown;
    storeUserBanks();
    // The list shows another bank when the user chose it while this add waited (choosing stays on): the
    // selection stays there, and no name box opens.
    if (bankList && selectedBank() != edit.bank() + kFirstUserBank) return nullptr;
    selectParagraph(presetList, t);
    pendingPresetSelection = t;
    if (isNew) {
        presetRenamePending = true;
        bankRenamePending = false;
    }
    return nullptr;
}

CError* CPresetManager::onPresetCanRename() {
    if ((bankList && selectedBank() == kFactoryRom) || isEditInFlight()) return nullptr;
    QEL_TRY(presetList->startParagraphEdit(selectedPreset(), false));
    return nullptr;
}

CError* CPresetManager::onPresetRename(CEventParams* params) {
    int32_t i = -1;
    if (!readEventInt(params, kParamParagraphIndex, i) || i < 0) return nullptr;
    const int32_t index = selectedBank() - kFirstUserBank;
    if (index == kSessionBank - kFirstUserBank) {
        if (registryListenerId == kNoChannelId) return nullptr;
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->renamePreset(registryListenerId, uint32_t(i), paragraphText(presetList, i));
        return nullptr;
    }
    if (!userBank(index) || i >= userBank(index)->presets.size()) return nullptr;
    const CString name = paragraphText(presetList, i);
    // The name goes to the preset it was typed for, found by what it holds wherever it now lies, even
    // when another window or program added or renamed presets of its bank meanwhile.
    return changeBanks(index, true, true, [this, i, name](CBankEdit& edit) -> CError* {
        CAudioPresetBank* bank = userBank(edit.bank());
        const int32_t at = edit.preset(i);
        if (at < 0 || at >= bank->presets.size()) {
            postUserMessage(CString(kMsgRenamedPresetGone));
            QEL_TRY(onPresetUpdate());
            return nullptr;
        }
        CString prefix, shown;
        CAudioParamRegistry::splitPresetName(bank->presets[at]->name, prefix, shown);
        bank->presets[at]->name = prefix + ":" + name;
        storeUserBanks();
        return nullptr;
    });
}

CError* CPresetManager::onPresetDelete() {
    if (bankList && selectedBank() < kFirstUserBank) return nullptr;
    const int32_t p = selectedPreset();
    if (!userBank(selectedBank() - kFirstUserBank) || p < 0 ||
        p >= userBank(selectedBank() - kFirstUserBank)->presets.size())
        return nullptr;
    return changeBanks(selectedBank() - kFirstUserBank, true, false, [this, p](CBankEdit& edit) -> CError* {
        userBank(edit.bank())->presets.deleteAt(p);
        storeUserBanks();
        if (bankList) QEL_TRY(bankList->fixSelectedParagraph(true));
        return nullptr;
    });
}

CError* CPresetManager::onPresetLoad() {
    QEL_TRY(openFileDialog(CFileDialog::kModeOpen, CString(), false, kEventOnPresetLoad));
    return nullptr;
}

CError* CPresetManager::onPresetSave() {
    const CString name = getAttrString(kAttrFilenamePrefix) + paragraphText(presetList, selectedPreset());
    QEL_TRY(openFileDialog(CFileDialog::kModeSave, name, false, kEventOnPresetSave));
    return nullptr;
}

CError* CPresetManager::onPerformPresetLoad(CEventParams* params) {
    const CString fileName = eventString(params, kParamFilename);
    if (fileName.isEmpty()) return nullptr;
    CAudioPreset loaded;
    bool usable = false;
    if (CError* error = loaded.loadFile(eventString(params, kParamPath) + fileName))
        delete error;
    else
        usable = adoptPrefix(loaded);
    // A file that cannot be used ends the command: nothing changes.
    if (!usable) {
        QEL_TRY(runCommand(CString(kEventErrorPresetLoad), nullptr));
        return nullptr;
    }
    int32_t p = itemCount(presetList) > 0 ? selectedPreset() : -1;
    const int32_t index = selectedBank() - kFirstUserBank;
    if (index == kSessionBank - kFirstUserBank) {
        if (registryListenerId == kNoChannelId) return nullptr;
        CAudioInterfaceClient* client = interfaceClient.resolve();
        if (client && !client->activatePreset(registryListenerId, loaded, kNoChannelId))
            QEL_TRY(runCommand(CString(kEventErrorPresetType), nullptr));
        return nullptr;
    }
    if (!userBank(index) || p >= userBank(index)->presets.size()) return nullptr;
    const auto file = std::make_shared<CAudioPreset>();
    file->copyFrom(loaded);
    return changeBanks(index, true, true, [this, p, file](CBankEdit& edit) -> CError* {
        if (!roomFor(0, 1)) return nullptr;
        CAudioPresetBank* bank = userBank(edit.bank());
        const int32_t at = p < 0 ? -1 : edit.preset(p);
        auto* copy = new CAudioPreset();
        copy->copyFrom(*file);
        bank->presets.insertAt(at + 1, copy);
        storeUserBanks();
        selectParagraph(presetList, at + 1);
        pendingPresetSelection = at + 1;
        return nullptr;
    });
}

CError* CPresetManager::onPerformPresetSave(CEventParams* params) {
    const CString fileName = eventString(params, kParamFilename);
    const int32_t p = selectedPreset();
    if (fileName.isEmpty() || p < 0) return nullptr;
    const CString path = eventString(params, kParamPath) + fileName;
    const int32_t index = selectedBank() - kFirstUserBank;
    if (index < 0) {
        if (registryListenerId == kNoChannelId) return nullptr;
        CPresetRequestInfo info;
        info.savePresetFile = true;
        info.filePath = path;
        requestPreset(info, index == kFactoryRom - kFirstUserBank, p, -1);
        return nullptr;
    }
    const CAudioPresetBank* bank = userBank(index);
    if (bank && p < bank->presets.size()) QEL_TRY(writePresetFile(path, *bank->presets[p]));
    return nullptr;
}

CError* CPresetManager::onPresetSetDefault() {
    const int32_t p = selectedPreset();
    if (p < 0) return nullptr;
    const int32_t index = selectedBank() - kFirstUserBank;
    if (index < 0) {
        if (registryListenerId == kNoChannelId) return nullptr;
        CPresetRequestInfo info;
        info.setDefault = true;
        requestPreset(info, index == kFactoryRom - kFirstUserBank, p, -1);
        return nullptr;
    }
    const CAudioPresetBank* bank = userBank(index);
    if (bank && p < bank->presets.size()) storeDefaultPreset(*bank->presets[p]);
    return nullptr;
}

CError* CPresetManager::writePresetFile(const CString& path, const CAudioPreset& preset) {
    if (CError* error = preset.writeFile(path)) {
        delete error;
        QEL_TRY(runCommand(CString(kEventErrorPresetSave), nullptr));
    }
    return nullptr;
}

void CPresetManager::storeDefaultPreset(const CAudioPreset& preset) {
    CWriteSeqBuffer buffer;
    if (CError* error = preset.save(buffer)) {
        CError::printAndDelete(error);
        return;
    }
    CArray<uint8_t> bytes;
    buffer.getData(bytes);
    store()->writeData(CString(kDefaultPresetItem), bytes, this,
                       kAppDataTypePreset); // failures: told by the store
}

} // namespace qel
