/*
 * Checks CSystem and its free helpers against the real POSIX system: path text, name masks, GUID
 * parsing, file and folder operations, error reporting and the text of an alert. The pure text
 * functions run from tables of input and expected result. The file tests share a fixture that
 * gives each one a fresh temporary folder, and they set up and inspect files through direct system
 * calls, so CSystem is not judged by its own answers. Several tests change state of the whole
 * process (file mode mask, environment, bundle path, the injected write failure) and put it back
 * or clear it before they end.
 */
#include "Core/CSystem.h"

#include "Core/CConsole.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using qel::CString;
using qel::CSystem;

// Decodes multi-byte sequences into single characters. Texts outside ASCII go through here, while
// plain literals use the CString constructor directly.
CString utf8(const char* s) {
    CString text;
    text.fromUTF8Z(s);
    return text;
}

// The system's error numbers in words for the user: the common ones in plain words, the rest in the
// system's own text, lower-cased.
TEST(CSystemErrors, ErrorNumbersBecomeWords) {
    // EBADF has no plain wording of its own and so exercises the fallback. Its expected text is
    // the C library's "Bad file descriptor" in lower case, so a library that words it differently
    // fails this row.
    const std::pair<int, const char*> cases[] = {
        {EACCES, "no permission"},      {EPERM, "no permission"},
        {ENOENT, "it does not exist"},  {ELOOP, "a symbolic link loop"},
        {ENOSPC, "the disk is full"},   {EROFS, "the disk is read-only"},
        {EISDIR, "it is a folder"},     {EIO, "the disk failed to read or write"},
        {EBADF, "bad file descriptor"},
    };
    for (const auto& [number, words] : cases) {
        SCOPED_TRACE(testing::Message() << "error number " << number);
        EXPECT_EQ(qel::CSystem::errorWords(number).toStdString(), words);
    }
}

TEST(CSystemPaths, AbsolutePath) {
    // The current folder comes back with a trailing slash, which is why the relative row below can
    // expect plain concatenation, cwd + "a/b".
    const CString cwd = CSystem::getCurrentFolder();
    ASSERT_FALSE(cwd.isEmpty());
    EXPECT_EQ(cwd.charAt(cwd.length() - 1), '/');
    // Empty input stays empty instead of becoming the current folder. Only "." and ".." parts
    // followed by a separator are resolved: "/a/b/../c" gives "/a/c", but "/a/b/.." keeps its
    // ending. At the root ".." has nothing to remove, so "/../x" gives "/x". In
    // "/a/./././b/../../c" the dots drop out first, then the two ".." cancel b and a, leaving
    // "/c".
    struct Case {
        const char* in;
        CString out;
    } cases[] = {
        {"", CString()},
        {"a/./b", cwd + "a/b"},
        {"\\x\\..\\y", CString("/y")},
        {"/a/b/..", CString("/a/b/..")},
        {"/a/b/../c", CString("/a/c")},
        {"/../x", CString("/x")},
        {"/a/./././b/../../c", CString("/c")},
        {"/a/b/.", CString("/a/b/.")},
    };
    for (const Case& c : cases) EXPECT_EQ(CSystem::getAbsolutePath(CString(c.in)), c.out) << c.in;
}

TEST(CSystemPaths, CleanPath) {
    // A path without a drive gains a leading slash; one with a drive gets the slash after the
    // colon instead. Runs of either separator shrink to one "/". The blank row " x y/ z" loses the
    // leading blank and the one between x and y, but keeps the one that follows a slash. Empty
    // input gives a single "/" whether or not a trailing slash is asked for.
    struct Case {
        const char* in;
        bool trailing;
        const char* out;
    } cases[] = {
        {" x y/ z", false, "/xy/ z"}, {"c:dir", false, "c:/dir"}, {"c:", false, "c:/"},
        {"c:/dir", false, "c:/dir"},  {"", false, "/"},           {"", true, "/"},
        {"a", true, "/a/"},           {"a/", true, "/a/"},        {"a\\\\b//c", false, "/a/b/c"},
        {"   ", false, "/"},          {"/", false, "/"},
    };
    for (const Case& c : cases) {
        CString path(c.in);
        CSystem::cleanPath(path, c.trailing);
        EXPECT_EQ(path, CString(c.out)) << c.in;
    }
    // The euro sign is U+20AC and does not fit in 8 bits, so the in-place cleaning must add both
    // slashes without narrowing the text.
    CString wide = utf8("dir/\xe2\x82\xac"); // keeps its 32-bit form
    CSystem::cleanPath(wide, true);
    EXPECT_EQ(wide, utf8("/dir/\xe2\x82\xac/"));
}

TEST(CSystemPaths, FileExtension) {
    EXPECT_EQ(CSystem::getFileExtension(CString("Take.WAV")), CString("wav"));
    EXPECT_EQ(CSystem::getFileExtension(CString("noext")), CString(""));
    // The extension is whatever follows the last dot of the whole string. Separators are not
    // considered, so a dotted folder with an undotted file name yields "d/file".
    EXPECT_EQ(CSystem::getFileExtension(CString("dir.d/file")), CString("d/file"));
    EXPECT_EQ(CSystem::getFileExtension(CString("a.tar.GZ")), CString("gz"));
}

TEST(CSystemPaths, ToFileSystemPath) {
    // Backslashes turn into slashes and the result is UTF-8 again: the single character U+00E9
    // leaves as the two bytes C3 A9.
    EXPECT_EQ(CSystem::toFileSystemPath(utf8("a\\b\\\xc3\xa9")), "a/b/\xc3\xa9");
}

TEST(CSystemMasks, Wildcards) {
    // The mask has to cover the whole text: "abcX" fails "a*b*c" because X is left over. A star
    // may stand for nothing, but "?" needs one character, so "a*?" rejects "a". In the last row a
    // matcher that tries every split between the stars would need an enormous number of attempts
    // before giving up, so this row also guards the running time.
    struct Case {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"", "*", true},
        {"anything", "*", true},
        {"a", "?", true},
        {"", "?", false},
        {"ab", "?", false},
        {"abbc", "a*b*c", true},
        {"aXbYc", "a*b*c", true},
        {"abcX", "a*b*c", false},
        {"a.wav", "*.wav", true},
        {"a.wa", "*.wav", false},
        {"x", "**x", true},
        {"abc", "a*?", true},
        {"a", "a*?", false},
        {"ABC", "abc", false},
        {"", "", true},
        {"a", "", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "a*a*a*a*a*a*a*a*a*a*a*a*a*c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel::matchWildcard(CString(c.text), CString(c.mask), 0), c.match)
            << c.text << " ~ " << c.mask;
    // Start position, and the 32-bit forms compare code points like the 8-bit ones.
    EXPECT_TRUE(qel::matchWildcard(CString("xxa.wav"), CString("a.*"), 2));
    // The euro sign takes three bytes in UTF-8 but is one code point, so a single "?" covers it.
    // The mask here is plain ASCII while the text is wide, which also checks comparison across the
    // two forms.
    EXPECT_TRUE(qel::matchWildcard(utf8("\xe2\x82\xac.wav"), CString("?.wav"), 0));
    EXPECT_TRUE(qel::matchWildcard(utf8("caf\xc3\xa9"), utf8("*\xc3\xa9"), 0));
    // A start position beyond the end of the text is a mismatch even for "*", although "*" does
    // match an empty text.
    EXPECT_FALSE(qel::matchWildcard(CString("abc"), CString("*"), 9));
}

TEST(CSystemMasks, IncludeAndExclude) {
    qel::CArray<CString*> include, exclude, none;
    include.addCString("*.wav");
    include.addCString("*.aif");
    exclude.addCString("tmp*");
    EXPECT_TRUE(CSystem::matchesMasks(CString("B.WAV"), include, exclude));    // through the lower-cased name
    EXPECT_FALSE(CSystem::matchesMasks(CString("tmp.wav"), include, exclude)); // exclude wins
    EXPECT_FALSE(CSystem::matchesMasks(CString("a.txt"), include, exclude));
    // An empty include list admits every name, so only the exclude list can still reject one.
    EXPECT_TRUE(CSystem::matchesMasks(CString("a.txt"), none, exclude));
    // The name is lowered to "a.wav" before the comparison and the mask is not, so a mask with a
    // capital ASCII letter in it finds nothing. Masks have to be given in lower case.
    qel::CArray<CString*> capital;
    capital.addCString("*.WAV"); // masks are not lowered
    EXPECT_FALSE(CSystem::matchesMasks(CString("a.wav"), capital, none));
}

// Every mask, included or excluded, decides as the wildcard match against the lower-cased name does,
// whether it is a plain ending ("*.wav") or not.
TEST(CSystemMasks, EachMaskDecidesAsTheWildcardOnTheLowerCasedName) {
    // The names sit around the edges of an ending comparison: "wav" is shorter than ".wav", ".wav"
    // leaves nothing for the star, and "x.aiff.bak" has the ending in the middle. The accented
    // ones include U+0178, whose lower-case form is U+00FF, so lowering can move a character from
    // beyond 8 bits to within them.
    const char* names[] = {"a.WAV",
                           "a.wav",
                           "wav",
                           ".wav",
                           "A.wAv",
                           "b.w64",
                           "x.AIFF",
                           "x.aif",
                           "x.aiff.bak",
                           "\xc3\x89.WAV",
                           "a.wav\xc3\x89",
                           "a.W\xc3\x89",
                           "\xe2\x82\xac.wav",
                           "a.wa\xc5\xb8",
                           ""};
    const char* masks[] = {"*.wav", "*",         "*.aif?",    "?.wav", "*.aiff",       "",
                           "a*",    "*\xc3\xa9", "*\xc3\x89", "*.w*",  "*.wa\xc5\xb8", "a.wav"};
    qel::CArray<CString*> none;
    for (const char* n : names) {
        for (const char* m : masks) {
            const CString name = utf8(n), mask = utf8(m);
            SCOPED_TRACE(std::string("name '") + n + "' mask '" + m + "'");
            // The expected answer is computed, not listed, so the test holds whatever toLower does
            // with accented letters. It demands only that matchesMasks agrees.
            const bool expected = qel::matchWildcard(name.toLower(), mask, 0);
            // Each mask is tried alone, so no second mask can hide a wrong decision.
            qel::CArray<CString*> one;
            *one.addNew() = mask;
            EXPECT_EQ(CSystem::matchesMasks(name, one, none), expected);
            // With an empty include list everything is admitted, so the same mask used as the only
            // exclusion must give exactly the opposite answer.
            EXPECT_EQ(CSystem::matchesMasks(name, none, one), !expected);
        }
    }
}

TEST(CSystem, ParseGUID) {
    uint8_t bytes[16];
    ASSERT_TRUE(qel::parseGUIDString(CString("0123abcd-EF01-2345-6789-abcdef012345"), bytes));
    // Digits are read in pairs in the order of the text, with no byte swapping inside the groups.
    // The separators at positions 8, 13, 18 and 23 are skipped.
    const uint8_t expected[16] = {0x01, 0x23, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45,
                                  0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45};
    EXPECT_EQ(0, memcmp(bytes, expected, 16));
    EXPECT_TRUE(
        qel::parseGUIDString(CString("0123abcdXEF01Y2345Z6789_abcdef012345"), bytes)); // dashes unchecked
    EXPECT_FALSE(qel::parseGUIDString(CString("0123abcd-EF01-2345-6789-abcdef01234"), bytes)); // too short
    EXPECT_FALSE(qel::parseGUIDString(CString("01g3abcd-EF01-2345-6789-abcdef012345"), bytes));
    // A failing parse still writes to the buffer: "01" is stored before the "g" stops it, and the
    // next byte no longer holds the 0x23 of the last good parse. The bytes mean something only
    // when the call returns true.
    EXPECT_EQ(bytes[0], 0x01); // read so far
    EXPECT_EQ(bytes[1], 0x00);
}

// A fresh folder under the temporary folder, removed with its contents.
class TempFolder : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.valid()); }
    void touch(const std::string& relative) {
        // The parent folder must already exist. A failed ASSERT leaves only this helper, and the
        // calling test goes on.
        const int fd = open((root + relative).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << relative;
        close(fd);
    }
    CString path(const char* relative) const { return utf8((root + relative).c_str()); }
    qel::test::TempDir dir{"qel-system"};
    // Initialised from dir, so it must stay declared after it: members are built in declaration
    // order.
    const std::string root = dir.path() + "/";
};

using CSystemFiles = TempFolder;

TEST_F(CSystemFiles, FolderAndFileOperations) {
    // The empty path counts as existing, both as a file and as a folder, yet it cannot be created.
    EXPECT_TRUE(CSystem::fileExists(CString()));
    EXPECT_TRUE(CSystem::folderExists(CString()));
    EXPECT_FALSE(CSystem::createFolders(CString()));

    // One call creates all three levels and accepts mixed separators and a trailing slash.
    ASSERT_TRUE(CSystem::createFolders(path("a/b\\c/")));
    EXPECT_TRUE(CSystem::folderExists(path("a/b/c")));
    struct stat info {};
    ASSERT_EQ(stat((root + "a/b/c").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u & ~umask(umask(0)));
    EXPECT_TRUE(CSystem::createFolders(path("a/b/c"))); // already there

    touch("a/f.txt");
    EXPECT_FALSE(CSystem::createFolders(path("a/f.txt/sub"))); // a file is in the way
    EXPECT_TRUE(CSystem::fileExists(path("a/f.txt")));
    EXPECT_FALSE(CSystem::folderExists(path("a/f.txt")));
    EXPECT_TRUE(CSystem::renameFile(path("a/f.txt"), path("a/g.txt")));
    EXPECT_FALSE(CSystem::fileExists(path("a/f.txt")));

    // Modification times in whole seconds.
    touch("old");
    // The array holds access time, then modification time, each as seconds and microseconds. 1000
    // seconds after the epoch is far older than the files just created, so the comparisons below
    // need no waiting.
    timeval times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimes((root + "old").c_str(), times), 0);
    int64_t seconds = -1;
    EXPECT_TRUE(CSystem::getFileTime(path("old"), seconds));
    EXPECT_EQ(seconds, 1000);
    // On failure the output is left alone: seconds still holds the 1000 of the call before.
    EXPECT_FALSE(CSystem::getFileTime(path("missing"), seconds));
    EXPECT_EQ(seconds, 1000);
    EXPECT_TRUE(CSystem::isFileOlder(path("old"), path("a/g.txt")));
    EXPECT_FALSE(CSystem::isFileOlder(path("a/g.txt"), path("old")));
    // A missing file counts as older than an existing one.
    EXPECT_TRUE(CSystem::isFileOlder(path("missing"), path("old")));

    // Only empty folders are removed. "a/b" still holds "c" here, and "a/b/c" goes two lines below
    // because it is empty.
    EXPECT_FALSE(CSystem::deleteFolder(path("a/b"))); // not empty
    EXPECT_TRUE(CSystem::deleteFile(path("a/g.txt")));
    EXPECT_TRUE(CSystem::deleteFolder(path("a/b/c")));
    EXPECT_FALSE(CSystem::folderExists(path("a/b/c")));
}

TEST_F(CSystemFiles, CollectFiles) {
    touch("a.wav");
    touch(".hidden.wav");
    touch("B.WAV");
    touch("notes.txt");
    ASSERT_EQ(mkdir((root + "s").c_str(), 0755), 0);
    touch("s/c.wav");
    ASSERT_EQ(symlink((root + "s").c_str(), (root + "link.wav").c_str()), 0); // listed, not followed

    qel::CArray<CString*> include, exclude;
    include.addCString("*.wav");
    qel::CFileList list;
    ASSERT_EQ(CSystem::collectFiles(utf8(root.c_str()), true, true, list, include, exclude), nullptr);
    std::vector<std::pair<std::string, bool>> found;
    for (auto& node : list) found.emplace_back(node.key.toStdString(), node.value.isFolder);
    // Entries come in key order, the key being the full path, with capitals before small letters.
    // The hidden file is absent and "notes.txt" fails the mask, while folder "s" is listed
    // although "*.wav" does not match it: the mask does not filter folders. Had the link been
    // followed, "link.wav/c.wav" would appear too.
    const std::vector<std::pair<std::string, bool>> expected = {
        {root + "B.WAV", false}, {root + "a.wav", false},   {root + "link.wav", false},
        {root + "s", true},      {root + "s/c.wav", false},
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(list.find(path("s/c.wav"))->value.name, CString("c.wav"));

    // Without recursion only this folder's files; without the trailing "/" the same.
    qel::CFileList flat;
    std::string noSlash = root.substr(0, root.size() - 1);
    ASSERT_EQ(CSystem::collectFiles(utf8(noSlash.c_str()), false, true, flat, include, exclude), nullptr);
    // The three are "B.WAV", "a.wav" and the link. Without recursion the folder "s" itself is left
    // out as well.
    EXPECT_EQ(flat.size(), 3);

    qel::CFileList none;
    qel::CError* error = CSystem::collectFiles(path("missing"), true, false, none, include, exclude);
    ASSERT_NE(error, nullptr);
    // The message shows the folder with a trailing slash although the call passed none. The
    // returned error belongs to the caller, who deletes it.
    EXPECT_EQ(error->line(0), CString("Folder '") + path("missing/") + "' cannot be opened");
    delete error;
}

// --- Replacing a file whole ---

std::string readFile(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY);
    // The marker keeps a file that cannot be opened apart from an empty one, which gives "".
    if (fd < 0) return "<missing>";
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    close(fd);
    return out;
}

// The bytes of a text, for replaceFile.
struct Bytes {
    explicit Bytes(const std::string& text) {
        for (char c : text) array.add(uint8_t(c));
    }
    // Callers pass this member of a temporary Bytes. The temporary lives to the end of the full
    // expression, which covers the replaceFile call.
    qel::CArray<uint8_t> array;
};

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    // The iteration order is unspecified, hence the sort below. Names starting with a dot are
    // included, so a hidden leftover would be seen. A missing folder throws, so callers check
    // first.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    // Follows links and gives the target's permission bits, including the set-id and sticky bits.
    // A path that cannot be examined gives 0, which equals none of the modes expected here.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(CSystemFiles, ReplaceFileWritesWholeFilesKeepingModesAndLinks) {
    // A new file: the bytes, mode 0644 whatever the process's mask.
    const mode_t oldMask = umask(077);
    // Under mask 077 a plain creation with 0644 would end as 0600, so the 0644 checked below shows
    // that the mode is set regardless of the mask.
    EXPECT_EQ(qel::test::errorText(CSystem::replaceFile(path("new.cbf"), Bytes("bank bytes").array)), "");
    // The mask belongs to the whole process and is restored before anything else is created.
    umask(oldMask);
    EXPECT_EQ(readFile(root + "new.cbf"), "bank bytes");
    EXPECT_EQ(modeOf(root + "new.cbf"), 0644u);

    // An existing file keeps its mode; shorter content leaves nothing of the old.
    ASSERT_EQ(chmod((root + "new.cbf").c_str(), 0600), 0);
    // Mode 0600 differs from the 0644 of a new file, so a lost mode would show. "short" has 5
    // bytes against the former 10, so a file that was merely overwritten would keep a tail.
    EXPECT_EQ(qel::test::errorText(CSystem::replaceFile(path("new.cbf"), Bytes("short").array)), "");
    EXPECT_EQ(readFile(root + "new.cbf"), "short");
    EXPECT_EQ(modeOf(root + "new.cbf"), 0600u);

    // A symbolic link (relative, through a second link) is written through: the links stay.
    ASSERT_TRUE(CSystem::createFolders(path("real/")));
    touch("real/target.cpf");
    // A relative link is resolved from the folder that holds it, not from the current folder.
    ASSERT_EQ(symlink("real/target.cpf", (root + "link1").c_str()), 0);
    ASSERT_EQ(symlink((root + "link1").c_str(), (root + "link2").c_str()), 0);
    EXPECT_EQ(qel::test::errorText(CSystem::replaceFile(path("link2"), Bytes("through").array)), "");
    EXPECT_EQ(readFile(root + "real/target.cpf"), "through");
    struct stat info {};
    // lstat looks at the link itself, where stat would report the target. If the new file had been
    // put in the link's place, a regular file would stand here.
    ASSERT_EQ(lstat((root + "link2").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(lstat((root + "link1").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // No bytes make an empty file; no temporary file stays anywhere.
    EXPECT_EQ(qel::test::errorText(CSystem::replaceFile(path("empty"), qel::CArray<uint8_t>())), "");
    EXPECT_EQ(readFile(root + "empty"), "");
    EXPECT_EQ(entriesOf(root), (std::vector<std::string>{"empty", "link1", "link2", "new.cbf", "real"}));
    // The target's folder is checked as well as the link's, because the temporary file is made
    // beside the file really being replaced.
    EXPECT_EQ(entriesOf(root + "real"), (std::vector<std::string>{"target.cpf"}));
}

TEST_F(CSystemFiles, ReplaceFileFailureKeepsTheOldFileWhole) {
    const std::string oldBytes = "old bank, all of it";
    struct TCase {
        const char* what;
        std::string target;       // relative to the test folder
        std::string expectedText; // the start of the error's text
        int64_t failAfter = -1;
        bool lockFolder = false;
    };
    // A failAfter of -1 injects no failure. Each row names the stage expected to fail: creating
    // the temporary file, writing it, or putting it in place.
    const TCase cases[] = {
        {"a disk failing part-way through the write", "bank.cbf", "Unable to write file", 4},
        {"a disk failing before the first byte", "bank.cbf", "Unable to write file", 0},
        {"a folder stands at the path", "folder", "Unable to replace file"},
        {"the folder is missing", "missing/bank.cbf", "Unable to create a temporary file"},
        {"a link to a missing folder", "dangling", "Unable to create a temporary file"},
        {"an unwritable folder", "locked/bank.cbf", "Unable to create a temporary file", -1, true},
    };
    ASSERT_TRUE(CSystem::createFolders(path("folder/inside/")));
    ASSERT_TRUE(CSystem::createFolders(path("locked/")));
    ASSERT_EQ(symlink("nowhere/bank.cbf", (root + "dangling").c_str()), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = root + c.target;
        // The three excluded targets cannot hold an old file: their folder is missing, a folder
        // stands there, or the link leads nowhere.
        if (c.target.find("missing") == std::string::npos && c.target != "folder" && c.target != "dangling") {
            if (c.lockFolder) chmod((root + "locked").c_str(), 0755);
            // Mode 0640 is not what a new file gets, so the check after the call would notice a
            // file that had been recreated with 0644.
            const int fd = open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0640);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, oldBytes.data(), oldBytes.size()), ssize_t(oldBytes.size()));
            close(fd);
        }
        if (c.lockFolder) {
            // Without write permission on the folder no entry can be created in it, whatever the
            // mode of the file inside.
            ASSERT_EQ(chmod((root + "locked").c_str(), 0555), 0);
            if (access((root + "locked").c_str(), W_OK) == 0) {
                chmod((root + "locked").c_str(), 0755);
                continue; // this user writes into any folder (root); the /proc case below stands in
            }
        }
        // Taken after this row's own set-up, so any difference after the call comes from
        // replaceFile.
        const std::vector<std::string> before = entriesOf(root);
        const std::string folder = file.substr(0, file.rfind('/'));
        const bool folderThere = std::filesystem::is_directory(folder);
        const std::vector<std::string> folderBefore =
            folderThere ? entriesOf(folder) : std::vector<std::string>{};

        CSystem::setReplaceFileFailAfter(c.failAfter);
        const std::string error = qel::test::errorMessage(
            CSystem::replaceFile(path(c.target.c_str()), Bytes("the new bank, longer than the old").array));
        // The injected failure stays set until it is changed, so it is switched off right after
        // the call, before any later write can meet it.
        CSystem::setReplaceFileFailAfter(-1);

        // rfind with position 0 can match only at the start, so this is a "begins with" test.
        EXPECT_EQ(error.rfind(c.expectedText, 0), 0u) << error;
        EXPECT_NE(error.find(c.target), std::string::npos) << error;
        EXPECT_EQ(entriesOf(root), before);
        if (folderThere) {
            EXPECT_EQ(entriesOf(folder), folderBefore);
        }
        if (std::filesystem::is_regular_file(file)) {
            EXPECT_EQ(readFile(file), oldBytes);
            EXPECT_EQ(modeOf(file), 0640u);
        }
        // Write permission is given back so that the fixture can remove the folder's contents.
        if (c.lockFolder) chmod((root + "locked").c_str(), 0755);
    }
    // A folder that nobody may create files in, root included.
    const std::string error =
        qel::test::errorMessage(CSystem::replaceFile(utf8("/proc/version"), Bytes("x").array));
    EXPECT_EQ(error.rfind("Unable to create a temporary file beside '/proc/version'", 0), 0u) << error;
}

TEST(CSystem, BundleAndPreferenceFolders) {
    CSystem::resetBundlePath();
    CSystem::initBundlePathFromModule(
        "/usr/lib/vst3/ZORVA Mag Stage.vst3/Contents/x86_64-linux/ZORVA Mag Stage.so");
    // The bundle lies three levels above the module: the file name, the architecture folder and
    // "Contents" are dropped. The path has no trailing slash, while the folder that holds the
    // bundle has one.
    EXPECT_EQ(CSystem::getBundlePath(), CString("/usr/lib/vst3/ZORVA Mag Stage.vst3"));
    EXPECT_EQ(CSystem::getBundleFolder(), CString("/usr/lib/vst3/"));
    CSystem::resetBundlePath();
    CSystem::initBundlePath(); // this test program is no bundle
    EXPECT_TRUE(CSystem::getBundlePath().isEmpty());
    EXPECT_TRUE(CSystem::getBundleFolder().isEmpty());

    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer getenv returned. Afterwards old is only
    // tested for null, to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(CSystem::getUserPreferencesFolder(), CString("/cfg/"));
    // The local folder does not follow XDG_CONFIG_HOME, which is still "/cfg" here.
    EXPECT_EQ(CSystem::getLocalPreferencesFolder(), CString("/etc/xdg/"));
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// The first word is a tag that does not appear in the finished text, and %1 takes the argument:
// raised with 5, the text begins "Broken 5.".
constexpr char kErrTest[] = "@qelstr_Test_run_Failed Broken %1.";

TEST(CSystem, ErrorHandOff) {
    EXPECT_TRUE(CSystem::errorToText(nullptr).isEmpty());
    // The test keeps no pointer to the errors it raises here, so only the function that receives
    // one can free it.
    const CString text = CSystem::errorToText(QEL_RAISE(kErrTest, 5));
    EXPECT_EQ(text.find(CString("Broken 5.\n")), 0);

    qel::CConsoleCapture capture;
    CSystem::showErrorMessage(nullptr);
    EXPECT_TRUE(capture.lines().empty());
    // The capture must start before the call. The message is expected in both places, the console
    // lines and standard error.
    testing::internal::CaptureStderr();
    CSystem::showErrorMessage(QEL_RAISE(kErrTest, 6));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(capture.lines(), testing::Contains("Broken 6."));
    EXPECT_NE(err.find("Broken 6."), std::string::npos);

    testing::internal::CaptureStdout();
    // Letting go of an error still reports it, on standard output.
    CSystem::releaseError(QEL_RAISE(kErrTest, 7));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Broken 7."), std::string::npos);

    // No alert here: a question is answered with its cancel choice.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CSystem::askOkCancel(CString("T"), CString("Q?"), CString("OK"), CString("Cancel")));
    testing::internal::GetCapturedStderr();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    // The piece after the last newline is always added, so a text ending in a newline yields an
    // extra empty line, and an empty text yields one line. The line counts below rely on this.
    lines.push_back(text.substr(begin));
    return lines;
}

// The alert's text: the explanation (three lines), an empty line, the error's lines; at most 20 lines.
TEST(CSystem, AlertTextHoldsTheErrorWithinTwentyLines) {
    const std::vector<std::string> explanation = splitLines(qel::kErrorMessageText);
    ASSERT_EQ(explanation.size(), 3u);

    qel::CError* none = new qel::CError();
    // alertText only reads the error; the test still owns it and deletes it afterwards. An error
    // without lines gets a placeholder, making 3 + 1 + 1 = 5 lines.
    std::vector<std::string> lines = splitLines(qel::alertText(none));
    delete none;
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "<no details>");

    qel::CError* small = QEL_RAISE(kErrTest, 1);
    lines = splitLines(qel::alertText(small));
    ASSERT_EQ(lines.size(), 4u + size_t(small->lineCount()));
    EXPECT_EQ(lines[4], "Broken 1.");
    delete small;

    // 30 error lines: 16 of them fit, and the last line counts the 14 left out.
    qel::CError* big = QEL_RAISE(kErrTest, 0);
    while (big->lineCount() < 30) big = QEL_RAISE_ON(big, kErrTest, big->lineCount());
    // Read back instead of assumed to be 30, since one raise may add more than one line and carry
    // the count past it.
    const int32_t errorLines = big->lineCount();
    lines = splitLines(qel::alertText(big));
    delete big;
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[4], "Broken 0.");
    EXPECT_EQ(lines[19], "(" + std::to_string(4 + errorLines - 19) + " more lines in the console log)");
}

} // namespace
