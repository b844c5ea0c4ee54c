#include "Core/CAppData.h"

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CStartup.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace qel {

namespace {

void dropError(CError* error) {
    delete error;
}

void copyBytes(CArray<uint8_t>& to, const CArray<uint8_t>& from) {
    to.clearCount();
    to.setCountZeroed(from.size());
    if (!from.isEmpty()) std::memcpy(to.begin(), from.begin(), size_t(from.size()));
}

constexpr char kDamagedSuffix[] = ".damaged";

// Moves a damaged file out of the item's way under the first free name "<item>.damaged",
// "<item>.damaged-2", ...; the moved name, or empty when the file could not be moved.
CString setDamagedFileAside(const CString& path) {
    CString aside = path + kDamagedSuffix;
    for (int32_t n = 2; CSystem::fileExists(aside) || CSystem::folderExists(aside); ++n)
        aside = path + kDamagedSuffix + "-" + CString::fromInt(n);
    return CSystem::renameFile(path, aside) ? aside : CString();
}

void logDamagedItem(const CString& path, const CString& aside, CError* error) {
    CString line("Application data '");
    line += path;
    if (aside.isEmpty()) {
        line += "' cannot be read and is ignored: ";
    } else {
        line += "' cannot be read and is set aside as '";
        line += aside;
        line += "': ";
    }
    if (error && error->lineCount() > 0) line += error->line(0);
    writeConsole(line.toStdString().c_str());
    dropError(error);
}

} // namespace

CAppData::CAppData(const CString& folder, const CString& subFolder, const CString& resourcePrefix)
    : folder(folder), subFolder(subFolder), resourcePrefix(resourcePrefix) {}

CAppData::~CAppData() = default;

int64_t CAppData::getData(uint64_t key) {
    return getItemNumber(*reinterpret_cast<const CString*>(uintptr_t(key)));
}

int64_t CAppData::getItemNumber(const CString& name) {
    mutex.lock();
    const int64_t number = numberLocked(name);
    mutex.unlock();
    return number;
}

int64_t CAppData::numberLocked(const CString& name) {
    auto* node = names.find(name);
    if (!node) {
        node = names.findOrInsert(name);
        node->value = int64_t(++lastItemNumber);
    }
    return node->value;
}

bool CAppData::initFolders() {
    const CString& bundleFolder = CSystem::getBundleFolder();
    if (!bundleFolder.isEmpty()) {
        if (!subFolder.isEmpty()) {
            bundleSideFolder = bundleFolder + subFolder;
            if (!CSystem::folderExists(bundleSideFolder)) bundleSideFolder = CString();
        }
        const int32_t k = folder.find(CString("/"));
        if (k >= 0) {
            primaryFolder = bundleFolder + folder.mid(0, k) + " Settings";
            if (CSystem::folderExists(primaryFolder))
                primaryFolder += folder.mid(k);
            else
                primaryFolder = CString();
        }
    }
    if (!primaryFolder.isEmpty()) {
        secondaryFolder = CSystem::getUserPreferencesFolder();
        if (!secondaryFolder.isEmpty()) secondaryFolder += folder;
        return true;
    }
    primaryFolder = CSystem::getUserPreferencesFolder();
    if (primaryFolder.isEmpty()) return false;
    primaryFolder += folder;
    return true;
}

bool CAppData::readSource(const CString& path, SourceKind kind, CArray<uint8_t>& out, uint32_t type) {
    const bool resource = kind == SourceKind::resource;
    CError* error = nullptr;
    if (resource) {
        CResourceReader reader;
        if (CError* openError = reader.open(path)) {
            dropError(openError);
            return false;
        }
        error = reader.readCompressedData(out, type);
    } else {
        CFileReader reader;
        if (CError* openError = reader.open(path, false)) {
            dropError(openError);
            return false;
        }
        error = reader.readCompressedData(out, type);
        dropError(reader.close());
    }
    if (!error) return true;
    // A damaged file of the primary folder would be overwritten by the item's next write; it is
    // kept beside the item instead, so nothing the user had is destroyed.
    logDamagedItem(path, kind == SourceKind::primaryFile ? setDamagedFileAside(path) : CString(), error);
    out.clearCount();
    return false;
}

void CAppData::readData(const CString& name, CArray<uint8_t>& out, uint32_t type, bool reread) {
    mutex.lock();
    if (!foldersSetUp) {
        foldersSetUp = 1;
        if (!initFolders()) {
            folderCreationTried = 1;
            folderReady = 0;
        }
    }
    const int64_t number = numberLocked(name);
    auto* cached = items.find(number);
    if (cached && !reread) {
        if (cached->value.type == type)
            copyBytes(out, cached->value.bytes);
        else
            out.clearCount();
        mutex.unlock();
        return;
    }
    // A source that is missing or cannot be decoded counts as absent: the next one is tried, the
    // embedded default last.
    bool found = readSource(primaryFolder + name, SourceKind::primaryFile, out, type);
    if (!found && !secondaryFolder.isEmpty())
        found = readSource(secondaryFolder + name, SourceKind::otherFile, out, type);
    if (!found && !bundleSideFolder.isEmpty())
        found = readSource(bundleSideFolder + name, SourceKind::otherFile, out, type);
    if (!found) found = readSource(resourcePrefix + name, SourceKind::resource, out, type);
    if (found) {
        if (!cached) cached = items.findOrInsert(number);
        cached->value.type = type;
        copyBytes(cached->value.bytes, out);
    } else if (cached) {
        copyBytes(out, cached->value.bytes);
    } else {
        out.clearCount();
    }
    mutex.unlock();
}

bool CAppData::writeFile(const CString& name, const CArray<uint8_t>& bytes, uint32_t type) {
    CWriteSeqBuffer block;
    CError* error = block.writeCompressedData(bytes, type);
    if (!error) {
        CArray<uint8_t> fileBytes;
        block.getData(fileBytes);
        error = CSystem::replaceFile(primaryFolder + name, fileBytes);
    }
    if (!error) return true;
    dropError(error);
    return false;
}

bool CAppData::writeData(const CString& name, const CArray<uint8_t>& bytes, const void* sender,
                         uint32_t type) {
    mutex.lock();
    if (!foldersSetUp) {
        foldersSetUp = 1;
        folderCreationTried = 1;
        folderReady = initFolders() && CSystem::createFolders(primaryFolder);
    } else if (!folderCreationTried) {
        folderCreationTried = 1;
        folderReady = CSystem::createFolders(primaryFolder);
    }
    if (!folderReady) {
        mutex.unlock();
        return false;
    }
    const int64_t number = numberLocked(name);
    auto* item = items.findOrInsert(number);
    item->value.type = type;
    copyBytes(item->value.bytes, bytes);
    const bool written = writeFile(name, bytes, type);
    mutex.unlock();
    if (written) {
        const CAppDataUpdate message{uint64_t(reinterpret_cast<uintptr_t>(sender)), number};
        notify(&message);
    }
    return written;
}

CString CAppData::setItemAside(const CString& name) {
    mutex.lock();
    const CString path = primaryFolder + name;
    const CString aside =
        primaryFolder.isEmpty() || !CSystem::fileExists(path) ? CString() : setDamagedFileAside(path);
    mutex.unlock();
    return aside;
}

CString CAppData::readString(const CString& name, const CString& defaultText) {
    CArray<uint8_t> bytes;
    readData(name, bytes, kAppDataTypeString, false);
    if (bytes.isEmpty()) return defaultText;
    CMemoryReader reader(bytes.begin(), bytes.size());
    CString text;
    if (CError* error = reader.readString(text)) {
        dropError(error);
        return CString();
    }
    return text;
}

void CAppData::writeString(const CString& name, const CString& text, const void* sender) {
    CWriteSeqBuffer buffer;
    if (CError* error = buffer.writeString(text)) {
        dropError(error);
        return;
    }
    CArray<uint8_t> bytes;
    buffer.getData(bytes);
    writeData(name, bytes, sender, kAppDataTypeString);
}

// --- The three stores ------------------------------------------------------------------------------

CAppDataGlobal::CAppDataGlobal(const CString& maker, const CString& group)
    : CAppData(maker + "/", CString(), CString("AppDataGlobal_")) {
    (void)group;
}

CAppDataGroup::CAppDataGroup(const CString& maker, const CString& group)
    : CAppData(maker + "/" + group + "/", CString(), CString("AppDataGroup_")) {}

CAppDataLocal::CAppDataLocal(const CString& maker, const CString& group, const CString& product)
    : CAppData(maker + "/" + group + "/" + product + "/", product + "/", CString("AppDataLocal_")) {}

namespace {

std::mutex storesMutex;
CAppData* stores[3] = {nullptr, nullptr, nullptr};

CAppData* store(int index) {
    std::lock_guard<std::mutex> guard(storesMutex);
    if (!stores[index]) {
        const CString maker(kAppDataMaker), group(kAppDataGroup), product(kAppDataProduct);
        stores[0] = new CAppDataGlobal(maker, group);
        stores[1] = new CAppDataGroup(maker, group);
        stores[2] = new CAppDataLocal(maker, group, product);
    }
    return stores[index];
}

} // namespace

void createAppDataStores() {
    store(0);
}

void destroyAppDataStores() {
    std::lock_guard<std::mutex> guard(storesMutex);
    for (int i = 2; i >= 0; --i) {
        delete stores[i];
        stores[i] = nullptr;
    }
}

QEL_LOAD_ACTION(appDataStoresAction, kStepAppDataStores, createAppDataStores, destroyAppDataStores);

CAppData* appDataGlobal() {
    return store(0);
}
CAppData* appDataGroup() {
    return store(1);
}
CAppData* appDataLocal() {
    return store(2);
}

double getUIScale() {
    bool ok = false;
    const double scale = appDataLocal()->readString(CString(kAppDataUIScale), CString("1.0")).toDouble(&ok);
    if (!ok || !std::isfinite(scale) || scale <= 0.0) return 1.0;
    return scale > kUIScaleMax ? kUIScaleMax : scale;
}

} // namespace qel
