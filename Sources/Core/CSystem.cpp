#include "Core/CSystem.h"

#include "Core/CConsole.h"
#include "Core/CStartup.h"
#include "Platform/Files.h"
#include "Platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qel {

namespace {

// The bundle path and folder: made empty at load, filled by the application's start-up.
struct CBundleStrings {
    CString path;
    CString folder;
};
CBundleStrings* bundleStrings = nullptr;

CString fromSystem(const char* bytes) {
    CString text;
    text.fromUTF8Z(bytes);
    return text;
}

bool isSeparator(int32_t c) {
    return c == '/' || c == '\\';
}

// Replaces text by the code points, 8-bit when wide is false.
void assignCodePoints(CString& text, const std::vector<int32_t>& chars, bool wide) {
    if (wide) {
        std::vector<int32_t> units(chars);
        units.push_back(0);
        text.assignWide(units.data());
        return;
    }
    text = emptyString;
    uint8_t* out = static_cast<uint8_t*>(text.setLength(int32_t(chars.size()), false));
    for (size_t i = 0; i < chars.size(); ++i) out[i] = uint8_t(chars[i]);
}

void writeToStandardError(const CString& text) {
    const std::string bytes = text.toStdString() + "\n";
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

// Entry type from lstat where the directory does not tell it: 8 files, links and sockets (as the
// entry types DT_REG, DT_LNK and DT_SOCK all carry bit 8), 4 folders.
unsigned entryType(const std::string& dir, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    struct stat info {};
    if (lstat((dir + entry->d_name).c_str(), &info) != 0) return DT_UNKNOWN;
    if (S_ISREG(info.st_mode)) return DT_REG;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    if (S_ISSOCK(info.st_mode)) return DT_SOCK;
    return DT_UNKNOWN;
}

} // namespace

QEL_LOAD_OBJECT(bundlePathAction, kStepBundlePath, bundleStrings);

// --- Bundle ---------------------------------------------------------------------------------------

void CSystem::initBundlePath() {
    initBundlePathFromModule(plat::modulePathOf(reinterpret_cast<const void*>(&CSystem::initBundlePath)));
}

void CSystem::initBundlePathFromModule(const std::string& modulePath) {
    if (!bundleStrings) return;
    const std::string bundle = plat::bundlePathOfModule(modulePath);
    if (!bundle.empty()) bundleStrings->path = fromSystem(bundle.c_str());
    const CString& path = bundleStrings->path;
    const int32_t slash = path.findLast(CString("/"));
    if (bundleStrings->folder.isEmpty() && slash >= 0) bundleStrings->folder = path.mid(0, slash + 1);
}

const CString& CSystem::getBundlePath() {
    return bundleStrings ? bundleStrings->path : emptyString;
}

const CString& CSystem::getBundleFolder() {
    return bundleStrings ? bundleStrings->folder : emptyString;
}

void CSystem::resetBundlePath() {
    if (!bundleStrings) return;
    bundleStrings->path = emptyString;
    bundleStrings->folder = emptyString;
}

// --- Paths ----------------------------------------------------------------------------------------

std::string CSystem::toFileSystemPath(const CString& path) {
    std::string bytes = path.toStdString();
    for (char& c : bytes)
        if (c == '\\') c = '/';
    return bytes;
}

CString CSystem::getCurrentFolder() {
    char buffer[1025];
    if (!getcwd(buffer, sizeof buffer)) return emptyString;
    CString folder = fromSystem(buffer);
    if (folder.isEmpty() || folder.charAt(folder.length() - 1) != '/') folder += "/";
    return folder;
}

CString CSystem::getAbsolutePath(const CString& path) {
    if (path.isEmpty()) return emptyString;
    CString text = isSeparator(path.charAt(0)) ? path : getCurrentFolder() + path;
    text.replaceAll("\\", "/");
    const CString dot("/./"), dotDot("/../");
    for (int32_t q; (q = text.find(dot)) >= 0;) text.replace(q, 3, CString("/"));
    // Each step removes at least "/../", so the loop ends.
    for (int32_t q; (q = text.find(dotDot)) >= 0;) {
        if (q == 0) {
            text = CString("/") + text.mid(4);
            continue;
        }
        const int32_t parent = text.findLast(CString("/"), q - 1);
        text = text.mid(0, parent + 1) + text.mid(q + 4);
    }
    return text;
}

void CSystem::cleanPath(CString& path, bool trailingSlash) {
    std::vector<int32_t> out;
    out.reserve(size_t(path.length()) + 2);
    bool seenSeparator = false;
    int32_t lastColon = -1;
    for (int32_t i = 0; i < path.length(); ++i) {
        const int32_t c = path.charAt(i);
        if (c == ' ' && !seenSeparator) continue;
        if (isSeparator(c)) {
            seenSeparator = true;
            if (!out.empty() && out.back() == '/') continue;
            out.push_back('/');
            continue;
        }
        if (c == ':') lastColon = int32_t(out.size());
        out.push_back(c);
    }
    bool wide = path.isWide();
    if (out.empty()) {
        out.push_back('/');
        wide = false;
    } else if (lastColon >= 0) {
        if (lastColon == int32_t(out.size()) - 1)
            out.push_back('/');
        else if (out[size_t(lastColon) + 1] != '/')
            out.insert(out.begin() + lastColon + 1, '/');
    } else if (out.front() != '/') {
        out.insert(out.begin(), '/');
    }
    if (trailingSlash && out.back() != '/') out.push_back('/');
    assignCodePoints(path, out, wide);
}

CString CSystem::getFileExtension(const CString& name) {
    const int32_t dot = name.findLast(CString("."));
    if (dot < 0) return emptyString;
    return name.mid(dot + 1).toLower();
}

bool CSystem::fileExists(const CString& path) {
    if (path.isEmpty()) return true;
    return access(toFileSystemPath(path).c_str(), F_OK) == 0;
}

bool CSystem::folderExists(const CString& path) {
    if (path.isEmpty()) return true;
    DIR* dir = opendir(toFileSystemPath(path).c_str());
    if (!dir) return false;
    closedir(dir);
    return true;
}

bool CSystem::getFileTime(const CString& path, int64_t& seconds) {
    struct stat info {};
    if (stat(toFileSystemPath(path).c_str(), &info) != 0) return false;
    seconds = int64_t(info.st_mtim.tv_sec);
    return true;
}

bool CSystem::isFileOlder(const CString& a, const CString& b) {
    int64_t timeA = 0, timeB = 0;
    if (!getFileTime(a, timeA) || !getFileTime(b, timeB)) return true;
    return timeA < timeB;
}

bool CSystem::createFolders(const CString& path) {
    if (path.isEmpty()) return false;
    CString built;
    const int32_t n = path.length();
    for (int32_t i = 0; i < n;) {
        if (isSeparator(path.charAt(i))) {
            built += "/";
            ++i;
            continue;
        }
        int32_t end = i;
        while (end < n && !isSeparator(path.charAt(end))) ++end;
        built += path.mid(i, end - i);
        const bool drive = built.charAt(built.length() - 1) == ':';
        if (drive) built += "/";
        if (!folderExists(built)) {
            // Another process may create the same folder meanwhile: what counts is that it exists.
            if (mkdir(toFileSystemPath(built).c_str(), 0755) != 0 &&
                !(errno == EEXIST && folderExists(built)))
                return false;
        }
        if (!drive) built += "/";
        i = end + 1;
    }
    return true;
}

bool CSystem::deleteFile(const CString& path) {
    return std::remove(toFileSystemPath(path).c_str()) == 0;
}

bool CSystem::deleteFolder(const CString& path) {
    return std::remove(toFileSystemPath(path).c_str()) == 0;
}

bool CSystem::renameFile(const CString& from, const CString& to) {
    return std::rename(toFileSystemPath(from).c_str(), toFileSystemPath(to).c_str()) == 0;
}

// --- Replacing a file whole -------------------------------------------------------------------------

namespace {

std::atomic<int64_t> replaceFileFailAfter{-1};
std::atomic<uint32_t> replaceFileCounter{0};
std::atomic<void (*)(const CString&)> replaceFileBeforeRename{nullptr};

// The folder part of a path, with its trailing "/" ("" for a bare name).
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links from path to the file they finally name (which may not exist yet); 0 or the
// system's error number.
int resolveLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
        std::vector<char> target(size_t(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (size_t(n) >= target.size()) return ENAMETOOLONG;
        std::string next(target.data(), size_t(n));
        path = !next.empty() && next[0] == '/' ? next : folderOf(path) + next;
    }
    return ELOOP;
}

// Writes all of bytes to fd, honouring the tests' failure limit; 0 or the system's error number.
int writeAll(int fd, const uint8_t* bytes, int64_t count) {
    const int64_t limit = replaceFileFailAfter.load();
    int64_t done = 0;
    while (done < count) {
        int64_t chunk = count - done;
        if (limit >= 0) {
            if (done >= limit) return EIO;
            chunk = std::min(chunk, limit - done);
        }
        const ssize_t n = ::write(fd, bytes + done, size_t(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += n;
    }
    return 0;
}

} // namespace

void CSystem::setReplaceFileFailAfter(int64_t limit) {
    replaceFileFailAfter.store(limit);
}

void CSystem::setReplaceFileBeforeRename(void (*hook)(const CString& path)) {
    replaceFileBeforeRename.store(hook);
}

CError* CSystem::replaceFile(const CString& path, const CArray<uint8_t>& bytes, int* heldLock) {
    std::string target = toFileSystemPath(path);
    if (target.empty()) return QEL_RAISE(kErrReplaceFileCreate, path, CSystem::errorWords(int32_t(ENOENT)));
    if (const int error = resolveLinks(target))
        return QEL_RAISE(kErrReplaceFileLink, path, CSystem::errorWords(int32_t(error)));
    // An existing file keeps its permissions; a new one is readable by all, writable by its owner.
    mode_t mode = 0644;
    struct stat info {};
    if (stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;

    // The temporary file sits in the target's own folder, so the rename stays on one file system.
    const std::string folder = folderOf(target);
    const std::string temporary = folder + "." + target.substr(folder.size()) + ".tmp-" +
                                  std::to_string(getpid()) + "-" +
                                  std::to_string(replaceFileCounter.fetch_add(1) + 1);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return QEL_RAISE(kErrReplaceFileCreate, path, CSystem::errorWords(int32_t(errno)));
    int error = fchmod(fd, mode) == 0 ? 0 : errno;
    // Locked before it has the target's name, so that the file is never at path unlocked.
    if (!error && heldLock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) error = errno;
    if (!error) error = writeAll(fd, bytes.isEmpty() ? nullptr : bytes.begin(), bytes.size());
    if (!error && fsync(fd) != 0) error = errno;
    if (!heldLock && ::close(fd) != 0 && !error) error = errno;
    if (error) {
        if (heldLock) ::close(fd);
        ::unlink(temporary.c_str());
        return QEL_RAISE(kErrReplaceFileWrite, path, CSystem::errorWords(int32_t(error)));
    }
    if (auto* hook = replaceFileBeforeRename.load()) hook(path);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        if (heldLock) ::close(fd);
        ::unlink(temporary.c_str());
        return QEL_RAISE(kErrReplaceFileRename, path, CSystem::errorWords(int32_t(error)));
    }
    if (heldLock) *heldLock = fd;
    // The rename itself lasts once the folder's entry reaches the device (best effort).
    const int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return nullptr;
}

CString CSystem::errorWords(int errorNumber) {
    switch (errorNumber) {
    case EACCES:
    case EPERM:
        return CString("no permission");
    case ENOENT:
        return CString("it does not exist");
    case ELOOP:
        return CString("a symbolic link loop");
    case ENOSPC:
        return CString("the disk is full");
    case EDQUOT:
        return CString("the disk quota is used up");
    case EROFS:
        return CString("the disk is read-only");
    case EISDIR:
        return CString("it is a folder");
    case ENOTDIR:
        return CString("a part of its path is no folder");
    case ENAMETOOLONG:
        return CString("its name is too long");
    case EIO:
        return CString("the disk failed to read or write");
    default:
        break;
    }
    const std::string text = std::strerror(errorNumber);
    if (text.empty()) return CString("error ") + CString::fromInt(errorNumber);
    return CString(std::string(1, char(std::tolower(static_cast<unsigned char>(text[0])))).c_str()) +
           CString(text.c_str() + 1);
}

CString CSystem::getUserPreferencesFolder() {
    return fromSystem(plat::userConfigFolder().c_str());
}

CString CSystem::getLocalPreferencesFolder() {
    return fromSystem(plat::localConfigFolder().c_str());
}

// --- File collection ------------------------------------------------------------------------------

CError* CSystem::collectFiles(const CString& folder, bool recursive, bool withFolders, CFileList& list,
                              const CArray<CString*>& include, const CArray<CString*>& exclude) {
    CString dir = folder;
    if (dir.isEmpty())
        dir = "./";
    else if (!isSeparator(dir.charAt(dir.length() - 1)))
        dir += "/";
    const std::string systemDir = toFileSystemPath(dir);
    DIR* handle = opendir(systemDir.c_str());
    if (!handle) return QEL_RAISE(kErrCollectFilesFolder, dir);
    CError* error = nullptr;
    while (const dirent* entry = readdir(handle)) {
        if (entry->d_name[0] == '\0' || entry->d_name[0] == '.') continue;
        const CString name = fromSystem(entry->d_name);
        if (name.isEmpty() || name.charAt(0) == '.') continue;
        const unsigned type = entryType(systemDir, entry);
        if (type & 8) {
            if (matchesMasks(name, include, exclude)) list.findOrInsert(dir + name)->value.name = name;
        } else if ((type & 4) && recursive) {
            if (withFolders) {
                CFileListEntry& value = list.findOrInsert(dir + name)->value;
                value.name = name;
                value.isFolder = true;
            }
            if (CError* inner = collectFiles(dir + name + "/", true, withFolders, list, include, exclude)) {
                error = QEL_WRAP(inner);
                break;
            }
        }
    }
    closedir(handle);
    return error;
}

namespace {

// Whether a mask is "*" followed by characters without wildcards: it matches exactly the names that
// end in those characters.
bool isSuffixMask(const CString& mask) {
    const int32_t m = mask.length();
    if (m < 1 || mask.charAt(0) != '*') return false;
    for (int32_t k = 1; k < m; ++k) {
        const int32_t c = mask.charAt(k);
        if (c == '*' || c == '?') return false;
    }
    return true;
}

// The match of a suffix mask against the lower-cased name, lower-casing only the tail it looks at
// (as toLower does: code points 0-255 through tolower, the others as they are).
bool matchesLowerSuffix(const CString& name, const CString& mask) {
    const int32_t n = name.length(), m = mask.length() - 1;
    if (n < m) return false;
    for (int32_t k = 0; k < m; ++k) {
        int32_t c = name.charAt(n - m + k);
        if (c >= 0 && c <= 255) c = std::tolower(c);
        if (c != mask.charAt(k + 1)) return false;
    }
    return true;
}

} // namespace

bool CSystem::matchesMasks(const CString& name, const CArray<CString*>& include,
                           const CArray<CString*>& exclude) {
    // The lower-cased name is made only for a mask that needs the general matching.
    CString lower;
    bool lowered = false;
    auto matches = [&](const CString& mask) {
        if (isSuffixMask(mask)) return matchesLowerSuffix(name, mask);
        if (!lowered) {
            lower = name.toLower();
            lowered = true;
        }
        return matchWildcard(lower, mask, 0);
    };
    for (const CString* mask : exclude)
        if (matches(*mask)) return false;
    if (include.isEmpty()) return true;
    for (const CString* mask : include)
        if (matches(*mask)) return true;
    return false;
}

bool matchWildcard(const CString& text, const CString& mask, int32_t start) {
    // Greedy matching with one resumption point per "*" (the latest): the same answers as trying
    // every position after each "*", in time proportional to text length times mask length.
    const int32_t n = text.length(), m = mask.length();
    int32_t t = start < 0 ? 0 : start, k = 0;
    if (t > n) return false;
    int32_t starAt = -1, resumeAt = 0;
    while (t < n) {
        if (k < m && mask.charAt(k) == '*') {
            starAt = k++;
            resumeAt = t;
        } else if (k < m && (mask.charAt(k) == '?' || mask.charAt(k) == text.charAt(t))) {
            ++k;
            ++t;
        } else if (starAt >= 0) {
            k = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (k < m && mask.charAt(k) == '*') ++k;
    return k == m;
}

bool parseGUIDString(const CString& text, uint8_t out[16]) {
    std::memset(out, 0, 16);
    if (text.length() < 36) return false;
    int digit = 0;
    for (int32_t pos = 0; pos < 36; ++pos) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) continue;
        const int32_t c = text.charAt(pos);
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else
            return false;
        out[digit / 2] |= uint8_t(digit % 2 == 0 ? value << 4 : value);
        ++digit;
    }
    return true;
}

// --- Alerts and errors ----------------------------------------------------------------------------

void CSystem::showNotice(const CString& title, const CString& text, int32_t kind) {
    static const char* const levels[] = {"note", "caution", "plain"};
    const char* level = kind >= 0 && kind <= 2 ? levels[kind] : "plain";
    const CString line = CString(level) + ": " + title + ": " + text;
    writeConsole(line.toStdString().c_str());
    writeToStandardError(line);
}

bool CSystem::askOkCancel(const CString& title, const CString& text, const CString& okTitle,
                          const CString& cancelTitle) {
    const CString line = CString("question: ") + title + ": " + text + " [" + okTitle + " / " + cancelTitle +
                         "] -> " + cancelTitle;
    writeConsole(line.toStdString().c_str());
    writeToStandardError(line);
    return false;
}

namespace {

// A dialog started on a thread's loop: its process, which that loop reaps, and the system's own word on
// whether it has ended, which holds also when the loop's thread has gone and its report never comes.
struct COpenAlert {
    std::unique_ptr<plat::ChildProcess> child;
    std::unique_ptr<plat::ExitWatch> watch;
};

// The dialogs started on a loop, by their process; each entry leaves when its loop reports the end.
// Never destroyed: a dialog may outlive the loop it was started on (its entry then stays untouched, and
// is no longer counted once its watch sees the end).
std::mutex alertMutex;
std::map<const plat::ChildProcess*, COpenAlert>& openAlerts() {
    static auto* alerts = new std::map<const plat::ChildProcess*, COpenAlert>();
    return *alerts;
}

bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The argument vector of the first dialog program found, or none.
std::vector<std::string> alertCommand(const std::string& title, const std::string& text) {
    if (!plat::findProgram(kAlertZenity).empty())
        return {kAlertZenity, "--error", "--no-markup", "--title", title, "--text", text};
    if (!plat::findProgram(kAlertKdialog).empty()) return {kAlertKdialog, "--title", title, "--error", text};
    if (!plat::findProgram(kAlertXmessage).empty()) return {kAlertXmessage, "-title", title, text};
    return {};
}

} // namespace

std::string alertText(CError* error) {
    std::vector<std::string> lines;
    auto addLines = [&](const std::string& text) {
        size_t begin = 0;
        for (;;) {
            const size_t end = text.find('\n', begin);
            lines.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
            if (end == std::string::npos) return;
            begin = end + 1;
        }
    };
    addLines(kErrorMessageText);
    lines.emplace_back();
    if (!error || error->lineCount() == 0) lines.emplace_back(kAlertNoDetails);
    for (int32_t i = 0; error && i < error->lineCount(); ++i) addLines(error->line(i).toStdString());
    if (int32_t(lines.size()) > kAlertMaxLines) {
        const size_t left = lines.size() - size_t(kAlertMaxLines - 1);
        lines.resize(size_t(kAlertMaxLines - 1));
        // Appended, not "(" + string: GCC 12 at -O3 takes the inserting operator+ for an overlapping copy.
        std::string more = "(";
        more.append(std::to_string(left)).append(" more lines in the console log)");
        lines.push_back(std::move(more));
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

void CSystem::showErrorMessage(CError* error) {
    if (!error) return;
    error->print();
    writeToStandardError(CString(kErrorMessageTitle) + ":");
    for (int32_t i = 0; i < error->lineCount(); ++i) writeToStandardError(error->line(i));
    if (hasDisplay()) showAlertDialog(kErrorMessageTitle, alertText(error));
    delete error;
}

int32_t CSystem::openAlertCount() {
    std::lock_guard lock(alertMutex);
    int32_t count = 0;
    for (auto& [key, alert] : openAlerts())
        if (!alert.watch->ended()) ++count;
    return count;
}

void CSystem::showAlertDialog(const std::string& title, const std::string& text) {
    const std::vector<std::string> argv = alertCommand(title, text);
    if (argv.empty()) {
        writeConsole(kAlertNoProgram);
        return;
    }
    std::string error;
    plat::RunLoop* loop = plat::RunLoop::current();
    if (!loop) {
        // No loop on this thread: a loop of the moment starts it, and the released process hands the
        // child to its background reaper.
        plat::RunLoop momentary;
        if (!plat::ChildProcess::start(momentary, argv, {}, nullptr, &error)) writeConsole(error.c_str());
        return;
    }
    // Reaped by this thread's loop, which then drops the entry. A thread with a loop is the host's UI
    // thread: the dialog ends with it, so it never stays on the screen after the host has gone.
    plat::ProcessOptions options;
    options.endWithStarter = true;
    auto key = std::make_shared<const plat::ChildProcess*>(nullptr);
    auto onExit = [key](const plat::ProcessExit&) {
        std::unique_ptr<plat::ChildProcess> done;
        std::lock_guard lock(alertMutex);
        const auto at = openAlerts().find(*key);
        if (at == openAlerts().end()) return;
        done = std::move(at->second.child); // released here, as its exit callback allows
        openAlerts().erase(at);
    };
    std::unique_ptr<plat::ChildProcess> child =
        plat::ChildProcess::start(*loop, argv, options, onExit, &error);
    if (!child) {
        writeConsole(error.c_str());
        return;
    }
    *key = child.get();
    auto watch = std::make_unique<plat::ExitWatch>(*child);
    std::lock_guard lock(alertMutex);
    COpenAlert& alert = openAlerts()[child.get()];
    alert.watch = std::move(watch);
    alert.child = std::move(child);
}

void CSystem::releaseError(CError* error) {
    if (!error) return;
    if (error->lineCount() > 0 && !error->line(0).isEmpty()) error->dump();
    delete error;
}

CString CSystem::errorToText(CError* error) {
    if (!error) return emptyString;
    CString text = error->joinLines();
    delete error;
    return text;
}

} // namespace qel
