#include "Core/CProfilerList.h"

#include "Support/ErrorText.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

using qel::test::errorMessage;

using qel::CError;
using qel::CProfilerList;
using qel::CString;

class CProfilerListTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.valid()); }

    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    qel::test::TempDir folder{"profiler-list"};
    const std::string path = folder.file("profiler.lst");
};

TEST_F(CProfilerListTest, DefaultPathIsRelative) {
    CProfilerList list;
    EXPECT_EQ(list.getPath(), "d:/ruzori/Obj/profiler.lst");
}

TEST_F(CProfilerListTest, ReadsGrowsAndWritesBack) {
    struct Case {
        const char* file;
        const char* newName; // added with getId
        int32_t newId;
        const char* saved;
    };
    const Case cases[] = {
        {"", "first", 0, "0;first\n"},
        {"3;alpha\n7;beta\n", "gamma", 8, "3;alpha\n7;beta\n8;gamma\n"},
        {"3;alpha\r\n7;beta", "beta", 7, "3;alpha\n7;beta\n"},
        // Hexadecimal ids are read and written back in decimal; an id with a blank reads as 0.
        {"0x10;hex\n5 ;blank\n", "n", 17, "0;blank\n16;hex\n17;n\n"},
        // Third fields are dropped; empty and indented lines read as if the blanks were not there.
        {"1;a;extra\n\n   \t2;b c \n", "a", 1, "1;a\n2;b c \n"},
        // An id without a name is an entry with an empty name.
        {"4\n", "", 4, "4;\n"},
        // Two lines with one id: the later name owns the id in the file.
        {"2;x\n2;y\n", "x", 2, "2;y\n"},
        // Characters that would break the file are stored as "_".
        {"", "a;b\nc", 0, "0;a_b_c\n"},
        {"1;\xC3\xA9t\xC3\xA9\n", "\xC3\xA9t\xC3\xA9", 1, "1;\xC3\xA9t\xC3\xA9\n"},
    };
    for (const Case& c : cases) {
        write(c.file);
        CProfilerList list;
        list.setPath(CString(path.c_str()));
        ASSERT_EQ(errorMessage(list.open(1000)), "") << c.file;
        CString name;
        name.fromUTF8Z(c.newName);
        EXPECT_EQ(list.getId(name), c.newId) << c.file;
        ASSERT_EQ(errorMessage(list.save()), "") << c.file;
        EXPECT_EQ(read(), c.saved) << c.file;
    }
}

TEST_F(CProfilerListTest, MissingFileAndUnlockedSave) {
    CProfilerList list;
    list.setPath(CString(path.c_str()));
    ASSERT_EQ(errorMessage(list.open(-1)), ""); // created, read, closed again
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(list.getHighestId(), -1);
    EXPECT_EQ(list.getId("a"), 0);
    EXPECT_EQ(list.getId("b"), 1);
    EXPECT_EQ(list.getId("a"), 0);
    ASSERT_EQ(errorMessage(list.save()), ""); // rewrites the file without a lock
    EXPECT_EQ(read(), "0;a\n1;b\n");
    ASSERT_EQ(errorMessage(list.save()), "");

    // A saved list holds no file any more: a second save has nothing to inherit.
    ASSERT_EQ(errorMessage(list.open(0)), "");
    ASSERT_EQ(errorMessage(list.save()), "");
    EXPECT_EQ(errorMessage(list.save()), "Unable to inherit file - file not open.");

    // A missing folder fails to open.
    CProfilerList lost;
    lost.setPath(CString(folder.file("no/list.lst").c_str()));
    EXPECT_NE(errorMessage(lost.open(0)), "");
}

// Runs body in a child process and returns its exit status.
template <class F> pid_t spawn(F body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(CProfilerListTest, HeldListRefusesOtherProcesses) {
    CProfilerList list;
    list.setPath(CString(path.c_str()));
    ASSERT_EQ(errorMessage(list.open(0)), "");
    const std::string listPath = path;
    const pid_t child = spawn([&] {
        CProfilerList other;
        other.setPath(CString(listPath.c_str()));
        return errorMessage(other.open(0)) == "File was not locked." ? 0 : 1;
    });
    EXPECT_EQ(waitFor(child), 0);
    ASSERT_EQ(errorMessage(list.save()), "");
}

TEST_F(CProfilerListTest, TwoProcessesGetDistinctStableIds) {
    const std::string listPath = path;
    constexpr int kRounds = 20;
    // Each process adds its own names and shared ones, one open/getId/save round at a time.
    auto worker = [&](const char* prefix) {
        for (int round = 0; round < kRounds; ++round) {
            CProfilerList list;
            list.setPath(CString(listPath.c_str()));
            if (CError* error = list.open(10000)) {
                delete error;
                return 1;
            }
            list.getId(CString(prefix) + CString::fromInt(round));
            list.getId("shared-" + CString::fromInt(round));
            if (CError* error = list.save()) {
                delete error;
                return 2;
            }
        }
        return 0;
    };
    const pid_t a = spawn([&] { return worker("a-"); });
    const pid_t b = spawn([&] { return worker("b-"); });
    ASSERT_EQ(waitFor(a), 0);
    ASSERT_EQ(waitFor(b), 0);

    // Every name once, every id once.
    std::map<std::string, int> idOf;
    std::set<int> seen;
    std::istringstream lines(read());
    for (std::string line; std::getline(lines, line);) {
        const size_t semi = line.find(';');
        ASSERT_NE(semi, std::string::npos) << line;
        const int id = std::stoi(line.substr(0, semi));
        EXPECT_TRUE(seen.insert(id).second) << line;
        EXPECT_TRUE(idOf.emplace(line.substr(semi + 1), id).second) << line;
    }
    EXPECT_EQ(idOf.size(), size_t(3 * kRounds));
    EXPECT_EQ(*seen.rbegin(), 3 * kRounds - 1);

    // Stable: a later run gets the same ids.
    CProfilerList list;
    list.setPath(CString(path.c_str()));
    ASSERT_EQ(errorMessage(list.open(0)), "");
    for (const auto& [name, id] : idOf) EXPECT_EQ(list.getId(CString(name.c_str())), id) << name;
    EXPECT_EQ(list.size(), 3 * kRounds);
    ASSERT_EQ(errorMessage(list.save()), "");
}

} // namespace
