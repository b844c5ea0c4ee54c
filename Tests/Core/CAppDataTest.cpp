#include "Core/CAppData.h"

#include "Core/CConsole.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CUserMessages.h"
#include "Core/CWriteSeqBuffer.h"
#include "Support/FolderLockHolder.h"
#include "Support/TempPreferencesFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qel::CAppData;
using qel::CAppDataLocal;
using qel::CArray;
using qel::CString;
using qel::CSystem;

const CString kMaker("Faldrin"), kGroup("Audio Plug-Ins"), kProduct("ZORVA Mag Stage");

std::vector<uint8_t> toVector(const CArray<uint8_t>& bytes) {
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void fill(CArray<uint8_t>& bytes, const std::string& text) {
    bytes.clearCount();
    for (char c : text) bytes.add(uint8_t(c));
}

// The embedded default "AppDataLocal_uicolor-name": a "dstr" block holding "Gray".
const qel::CEmbeddedResource* defaultResources() {
    static std::vector<uint8_t> blob;
    static qel::CEmbeddedResource directory[2];
    if (blob.empty()) {
        qel::CWriteSeqBuffer text;
        EXPECT_EQ(text.writeString(CString("Gray")), nullptr);
        CArray<uint8_t> raw;
        text.getData(raw);
        qel::CWriteSeqBuffer block;
        EXPECT_EQ(block.writeCompressedData(raw, qel::kAppDataTypeString), nullptr);
        const uint32_t size = uint32_t(block.getSize());
        blob.resize(4 + size);
        std::memcpy(blob.data(), &size, 4);
        block.copyTo(blob.data() + 4);
        directory[0] = {blob.data(), "AppDataLocal_uicolor-name"};
        directory[1] = {nullptr, nullptr};
    }
    return directory;
}

// Points the preferences folder at a fresh temporary folder, with no bundle.
class AppDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = std::make_unique<qel::test::CTempPreferencesFolder>("appdata");
        root = prefs->root;
        ASSERT_FALSE(root.empty());
        qel::registerEmbeddedResources(defaultResources());
        // The process-wide stores, which keep the messages to the user, in this test's folder.
        qel::destroyAppDataStores();
        std::vector<CString> earlier;
        qel::takeUserMessages(earlier);
    }
    void TearDown() override { prefs.reset(); }
    std::string localFolder() const { return root + "/config/Faldrin/Audio Plug-Ins/ZORVA Mag Stage/"; }
    // The folder's files, without the messages to the user that a store's failures keep there.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(localFolder()))
            if (entry.path().filename().string().rfind(qel::kUnshownMessagesItem, 0) != 0)
                names.push_back(entry.path().filename());
        return names;
    }

    std::unique_ptr<qel::test::CTempPreferencesFolder> prefs;
    std::string root;
};

struct AppDataRecorder : qel::CAppDataListener<AppDataRecorder> {
    AppDataRecorder() : qel::CAppDataListener<AppDataRecorder>(this) {}
    void onUpdate(const void* message) {
        messages.push_back(*static_cast<const qel::CAppDataUpdate*>(message));
    }
    std::vector<qel::CAppDataUpdate> messages;
};

TEST_F(AppDataTest, ItemNumbersAndFolders) {
    CAppDataLocal store(kMaker, kGroup, kProduct);
    EXPECT_EQ(store.getItemNumber(CString("a")), 1);
    EXPECT_EQ(store.getItemNumber(CString("b")), 2);
    const CString a("a");
    EXPECT_EQ(store.getData(uint64_t(reinterpret_cast<uintptr_t>(&a))), 1);
    EXPECT_TRUE(store.initFolders());
    EXPECT_EQ(store.getPrimaryFolder().toStdString(), localFolder());
    EXPECT_TRUE(store.getSecondaryFolder().isEmpty());

    // A "Faldrin Settings" folder beside the bundle becomes primary; the preferences are secondary,
    // and the local store also reads from a product folder beside the bundle.
    fs::create_directories(root + "/vst3/Faldrin Settings");
    fs::create_directories(root + "/vst3/ZORVA Mag Stage");
    CSystem::initBundlePathFromModule(root +
                                      "/vst3/ZORVA Mag Stage.vst3/Contents/x86_64-linux/ZORVA Mag Stage.so");
    CAppDataLocal beside(kMaker, kGroup, kProduct);
    EXPECT_TRUE(beside.initFolders());
    EXPECT_EQ(beside.getPrimaryFolder().toStdString(),
              root + "/vst3/Faldrin Settings/Audio Plug-Ins/ZORVA Mag Stage/");
    EXPECT_EQ(beside.getSecondaryFolder().toStdString(), localFolder());
    EXPECT_EQ(beside.getBundleSideFolder().toStdString(), root + "/vst3/ZORVA Mag Stage/");
}

TEST_F(AppDataTest, WriteReadsBackThroughFreshStoreAndTellsListenersOnce) {
    const CString name("bank-list");
    CArray<uint8_t> bytes, out;
    fill(bytes, std::string(300, 'x') + "end");
    AppDataRecorder recorder, other;
    {
        CAppDataLocal store(kMaker, kGroup, kProduct);
        recorder.setStore(&store, name);
        other.setStore(&store, CString("something-else"));
        int sender = 0;
        EXPECT_TRUE(store.writeData(name, bytes, &sender, qel::kAppDataTypeList));
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].sender, uint64_t(reinterpret_cast<uintptr_t>(&sender)));
        EXPECT_EQ(recorder.messages[0].item, 1);
        EXPECT_TRUE(other.messages.empty());
        store.readData(name, out, qel::kAppDataTypeList, false);
        EXPECT_EQ(toVector(out), toVector(bytes));
        // A cached item of another type reads as no data.
        store.readData(name, out, qel::kAppDataTypePreset, false);
        EXPECT_TRUE(out.isEmpty());
    }
    // No temporary file is left beside the item.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"bank-list"});
    CAppDataLocal fresh(kMaker, kGroup, kProduct);
    fresh.readData(name, out, qel::kAppDataTypeList, false);
    EXPECT_EQ(toVector(out), toVector(bytes));

    fresh.writeString(CString("empty"), CString(), nullptr);
    CAppDataLocal third(kMaker, kGroup, kProduct);
    EXPECT_EQ(third.readString(CString("empty"), CString("default")), CString());
    EXPECT_EQ(third.readString(CString("never-written"), CString("default")), CString("default"));
    third.readData(CString("never-written"), out, qel::kAppDataTypeData, false);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(AppDataTest, DamagedItemReadsAsAbsentAndTheDefaultServes) {
    {
        CAppDataLocal store(kMaker, kGroup, kProduct);
        EXPECT_EQ(store.readString(CString("uicolor-name"), CString()), CString("Gray"));
        store.writeString(CString("uicolor-name"), CString("Dark Blue"), nullptr);
    }
    const std::string path = localFolder() + "uicolor-name";
    {
        CAppDataLocal store(kMaker, kGroup, kProduct);
        EXPECT_EQ(store.readString(CString("uicolor-name"), CString()), CString("Dark Blue"));
    }
    struct Damage {
        const char* what;
        size_t keep;       // bytes of the good file kept
        const char* extra; // bytes appended/overwritten
    } cases[] = {{"cut short", 14, ""}, {"empty", 0, ""}, {"garbage", 0, "not a block at all, just text"}};
    std::ifstream in(path, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << good.substr(0, c.keep) << c.extra;
        qel::CConsoleCapture console;
        CAppDataLocal store(kMaker, kGroup, kProduct);
        EXPECT_EQ(store.readString(CString("uicolor-name"), CString("x")), CString("Gray"));
        ASSERT_EQ(console.lines().size(), 1u);
        EXPECT_NE(console.lines()[0].find("uicolor-name"), std::string::npos);
        // The damaged file is set aside whole, so the next write of the item cannot destroy it.
        EXPECT_FALSE(fs::exists(path));
        store.writeString(CString("uicolor-name"), CString("Green"), nullptr);
        std::ifstream aside(path + ".damaged", std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, good.substr(0, c.keep) + c.extra);
        fs::remove(path + ".damaged");
    }
}

TEST_F(AppDataTest, SetAsideNeverReplacesAnEarlierDamagedCopy) {
    const std::string path = localFolder() + "bank-list";
    fs::create_directories(localFolder());
    const std::string first = "first damaged bytes", second = "second damaged bytes";
    CArray<uint8_t> out;
    for (const std::string& bytes : {first, second}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        qel::CConsoleCapture console;
        CAppDataLocal store(kMaker, kGroup, kProduct);
        store.readData(CString("bank-list"), out, qel::kAppDataTypeList, false);
        EXPECT_TRUE(out.isEmpty());
    }
    std::vector<std::string> kept;
    for (const std::string& name : folderEntries()) {
        std::ifstream in(localFolder() + name, std::ios::binary);
        kept.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{first, second}));
}

TEST_F(AppDataTest, FailedFileWriteKeepsCacheAndNotifiesNobody) {
    const CString name("window-pos");
    CArray<uint8_t> bytes, out;
    fill(bytes, "position");
    CAppDataLocal store(kMaker, kGroup, kProduct);
    store.writeData(CString("other"), bytes, nullptr, qel::kAppDataTypeData); // creates the folder
    // A folder stands where the item's file should go: the rename fails.
    fs::create_directories(localFolder() + "window-pos/inside");
    AppDataRecorder recorder;
    recorder.setStore(&store, name);
    EXPECT_FALSE(store.writeData(name, bytes, nullptr, qel::kAppDataTypeData));
    EXPECT_TRUE(recorder.messages.empty());
    store.readData(name, out, qel::kAppDataTypeData, false);
    EXPECT_EQ(toVector(out), toVector(bytes));
    std::vector<std::string> entries = folderEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"other", "window-pos"})); // no temporary file left
}

// A write the disk refuses is told to the user once, naming the item and its folder, and the old file
// stays whole: a folder in the item's place, a read-only folder and a full one (tmpfs, where one can be
// mounted). A later write that succeeds ends the failure, so the next one is told again.
TEST_F(AppDataTest, AFailedWriteIsToldOnceAndTheOldFileStays) {
    enum class Fault { folderInPlace, readOnly, full };
    const Fault faults[] = {Fault::folderInPlace, Fault::readOnly, Fault::full};
    const CString name("shared-banks");
    CArray<uint8_t> old, changed;
    fill(old, "the banks as they were");
    fill(changed, std::string(100000, 'n')); // does not fit in what is left of a full disk
    for (const Fault fault : faults) {
        SCOPED_TRACE(fault == Fault::folderInPlace ? "a folder in the item's place"
                     : fault == Fault::readOnly    ? "a read-only folder"
                                                   : "a full disk");
        fs::remove_all(root + "/config");
        fs::create_directories(localFolder());
        bool mounted = false;
        if (fault != Fault::folderInPlace) {
            mounted = mount("tmpfs", localFolder().c_str(), "tmpfs", 0, "size=64k") == 0;
            if (!mounted) {
                std::cout << "[ SKIPPED  ] " << (fault == Fault::readOnly ? "read-only" : "full")
                          << " folder: a tmpfs cannot be mounted here" << std::endl;
                continue;
            }
        }
        std::string oldFile;
        {
            CAppDataLocal first(kMaker, kGroup, kProduct);
            ASSERT_TRUE(first.writeData(name, old, nullptr, qel::kAppDataTypeList));
            std::ifstream in(localFolder() + "shared-banks", std::ios::binary);
            oldFile.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        if (fault == Fault::folderInPlace) {
            fs::rename(localFolder() + "shared-banks", root + "/kept");
            fs::create_directories(localFolder() + "shared-banks/inside");
        } else if (fault == Fault::readOnly) {
            ASSERT_EQ(mount("tmpfs", localFolder().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
        } else {
            std::ofstream filler(localFolder() + "filler", std::ios::binary);
            const std::string block(4096, 'f');
            for (int i = 0; i < 20 && filler.good(); ++i)
                filler.write(block.data(), std::streamsize(block.size()));
        }
        std::vector<CString> waiting;
        qel::takeUserMessages(waiting);
        qel::CConsoleCapture console;
        CAppDataLocal store(kMaker, kGroup, kProduct);
        EXPECT_FALSE(store.writeData(name, changed, nullptr, qel::kAppDataTypeList));
        EXPECT_FALSE(store.writeData(name, changed, nullptr, qel::kAppDataTypeList));
        std::vector<CString> told;
        EXPECT_TRUE(qel::takeUserMessages(told));
        ASSERT_EQ(told.size(), 1u) << "told once, not at every write";
        const std::string text = told[0].toStdString();
        EXPECT_NE(text.find("'shared-banks' in '" + localFolder() + "' could not be saved"),
                  std::string::npos)
            << text;
        EXPECT_EQ(console.lines(), std::vector<std::string>{text}) << "the console log has it too";
        if (fault != Fault::folderInPlace) {
            std::ifstream in(localFolder() + "shared-banks", std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                      oldFile);
            std::vector<std::string> entries = folderEntries();
            std::sort(entries.begin(), entries.end());
            EXPECT_EQ(entries, (fault == Fault::full ? std::vector<std::string>{"filler", "shared-banks"}
                                                     : std::vector<std::string>{"shared-banks"}))
                << "no temporary file left";
        }
        // Room again: the write succeeds, and a later failure is told again.
        if (fault == Fault::folderInPlace) {
            fs::remove_all(localFolder() + "shared-banks");
        } else if (fault == Fault::readOnly) {
            ASSERT_EQ(mount("tmpfs", localFolder().c_str(), "tmpfs", MS_REMOUNT, "size=64k"), 0);
        } else {
            fs::remove(localFolder() + "filler");
        }
        EXPECT_TRUE(store.writeData(name, changed, nullptr, qel::kAppDataTypeList));
        if (fault == Fault::folderInPlace) {
            fs::remove(localFolder() + "shared-banks");
            fs::create_directories(localFolder() + "shared-banks/inside");
            EXPECT_FALSE(store.writeData(name, old, nullptr, qel::kAppDataTypeList));
            EXPECT_TRUE(qel::takeUserMessages(told));
            EXPECT_EQ(told.size(), 1u) << "told again after a write that succeeded";
        }
        if (mounted) {
            ASSERT_EQ(umount2(localFolder().c_str(), MNT_DETACH), 0);
        }
    }
}

// What is under an item's name but is no regular file, or is larger than its type allows, is not read,
// is told to the user and is not written over; a damaged file is told with the name it was moved to.
TEST_F(AppDataTest, RefusedAndDamagedItemsAreToldToTheUser) {
    struct TCase {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* told;
        bool writable;
    };
    const TCase cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
         "was not read: it is a FIFO, not a file", false},
        {"a folder", [](const std::string& path) { fs::create_directories(path + "/inside"); },
         "was not read: it is a folder, not a file", false},
        {"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
         "was not read: it is a device, not a file", false},
        {"a file over the limit",
         [](const std::string& path) {
             std::ofstream(path) << std::string(size_t(qel::appDataSizeLimit(qel::kAppDataTypeList)) + 1,
                                                'x');
         },
         "was not read: it holds 4194305 bytes, more than the 4194304 such an item may have", false},
        {"a damaged file", [](const std::string& path) { std::ofstream(path) << "no block"; },
         "is damaged and was not read: it was moved to 'shared-banks.damaged' beside it", true},
        {"a symbolic link loop", [](const std::string& path) { fs::create_symlink(path, path); },
         "was not read: a symbolic link loop. It is left", false},
        {"a block that would unpack too large",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary).write("alst\xff\xff\xff\x7f\0\0\0\0", 12);
         },
         "was not read: it would unpack to 2147483647 bytes, more than the 16777216 such an item may have. "
         "It is "
         "left",
         false},
    };
    const CString name("shared-banks");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root + "/config");
        fs::create_directories(localFolder());
        const std::string path = localFolder() + "shared-banks";
        c.make(path);
        std::vector<CString> told;
        qel::takeUserMessages(told);
        CAppDataLocal store(kMaker, kGroup, kProduct);
        CArray<uint8_t> out, bytes;
        store.readData(name, out, qel::kAppDataTypeList, false);
        EXPECT_TRUE(out.isEmpty());
        ASSERT_TRUE(qel::takeUserMessages(told));
        ASSERT_EQ(told.size(), 1u);
        const std::string text = told[0].toStdString();
        EXPECT_EQ(text.rfind("'shared-banks' in '" + localFolder() + "' " + c.told, 0), 0u) << text;
        if (c.writable) {
            EXPECT_NE(text.find("moved to 'shared-banks.damaged'"), std::string::npos) << text;
        }
        fill(bytes, "new");
        EXPECT_EQ(store.writeData(name, bytes, nullptr, qel::kAppDataTypeList), c.writable)
            << "a refused item is not written over";
    }
}

// A refused item is told once for the same thing in the same state, also to a later session (a fresh
// store), and again once it changes; the message says how to get out (move or delete it).
TEST_F(AppDataTest, ARefusedItemIsToldOncePerState) {
    fs::create_directories(localFolder());
    const std::string path = localFolder() + "ui-scale";
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    std::vector<CString> told;
    qel::takeUserMessages(told);
    auto session = [&] {
        CAppDataLocal store(kMaker, kGroup, kProduct);
        CArray<uint8_t> out;
        store.readData(CString("ui-scale"), out, qel::kAppDataTypeString, false);
        std::vector<std::string> texts;
        if (qel::takeUserMessages(told))
            for (const CString& text : told) texts.push_back(text.toStdString());
        return texts;
    };
    const std::string fifo = "'ui-scale' in '" + localFolder() +
                             "' was not read: it is a FIFO, not a file. It is left as it is, unread and not "
                             "written over, and the default is used: move or delete it to have this setting "
                             "saved again.";
    EXPECT_EQ(session(), std::vector<std::string>{fifo});
    EXPECT_EQ(session(), std::vector<std::string>{}) << "the same FIFO again";
    fs::remove(path);
    fs::create_directories(path);
    EXPECT_EQ(session().size(), 1u) << "a folder now";
    EXPECT_EQ(session(), std::vector<std::string>{});
    // The note itself refused (a FIFO): both are told, at every session, and nothing loops.
    fs::remove(localFolder() + qel::kToldRefusalsItem);
    ASSERT_EQ(mkfifo((localFolder() + qel::kToldRefusalsItem).c_str(), 0644), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(session().size(), 2u);
}

// Values that decode but cannot be used, and a text block cut inside its container: each is told once with
// the value and what it must be, the item moves aside (the way out: the default serves and the next
// write stores it), and the UI scale reads 1.
TEST_F(AppDataTest, UnusableValuesAreToldAndSetAside) {
    const std::vector<std::pair<std::string, std::string>> scales = {
        {"1e308", "'1e308'"}, {"-1", "'-1'"}, {"nan", "'nan'"}, {"big", "'big'"}, {"0", "'0'"}};
    fs::create_directories(localFolder());
    const std::string path = localFolder() + "ui-scale";
    std::vector<CString> told;
    qel::takeUserMessages(told);
    for (const auto& [value, shown] : scales) {
        SCOPED_TRACE(value);
        qel::destroyAppDataStores();
        fs::remove(path + ".damaged");
        {
            CAppDataLocal writer(kMaker, kGroup, kProduct);
            writer.writeString(CString(qel::kAppDataUIScale), CString(value.c_str()), nullptr);
        }
        EXPECT_EQ(qel::getUIScale(), 1.0);
        ASSERT_TRUE(qel::takeUserMessages(told));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].toStdString(),
                  "'ui-scale' in '" + localFolder() + "' holds " + shown +
                      ", which cannot be used (it must be a number above 0, at most 4): it "
                      "was moved to 'ui-scale.damaged' beside it, and the default is used.");
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(qel::getUIScale(), 1.0);
        EXPECT_FALSE(qel::takeUserMessages(told)) << "told once";
    }
    // A "dstr" block whose string is cut: its length says more bytes than the block holds.
    qel::destroyAppDataStores();
    {
        CAppDataLocal writer(kMaker, kGroup, kProduct);
        CArray<uint8_t> raw;
        for (int b : {200, 0, 0, 0, int('1'), int('.')}) raw.add(uint8_t(b));
        writer.writeData(CString(qel::kAppDataUIScale), raw, nullptr, qel::kAppDataTypeString);
    }
    EXPECT_EQ(qel::getUIScale(), 1.0);
    ASSERT_TRUE(qel::takeUserMessages(told));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].toStdString(),
              "'ui-scale' in '" + localFolder() +
                  "' holds no value that can be used (it must be one text, whole): it was "
                  "moved to 'ui-scale.damaged-2' beside it, and the default is used.");
    qel::destroyAppDataStores();
}

TEST_F(AppDataTest, NoFolderMeansNoWrite) {
    // The preferences "folder" is a file: folder creation fails once and for all.
    std::ofstream(root + "/config") << "x";
    CAppDataLocal store(kMaker, kGroup, kProduct);
    AppDataRecorder recorder;
    const CString name("item");
    recorder.setStore(&store, name);
    CArray<uint8_t> bytes, out;
    fill(bytes, "data");
    EXPECT_FALSE(store.writeData(name, bytes, nullptr, qel::kAppDataTypeData));
    store.readData(name, out, qel::kAppDataTypeData, false);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(recorder.messages.empty());
}

// Two processes write the same item over and over; every read in between, and the end result, is
// one of the two complete values.
TEST_F(AppDataTest, TwoProcessesWritingOneItem) {
    const CString name("shared-item");
    const std::string valueA(5000, 'a'), valueB(7000, 'b');
    { // create the folders first
        CAppDataLocal store(kMaker, kGroup, kProduct);
        store.writeString(name, CString("start"), nullptr);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CAppDataLocal store(kMaker, kGroup, kProduct);
        CString text(valueB.c_str());
        for (int i = 0; i < 100; ++i) store.writeString(name, text, nullptr);
        _exit(0);
    }
    CAppDataLocal store(kMaker, kGroup, kProduct);
    const CString textA(valueA.c_str());
    qel::CConsoleCapture console;
    for (int i = 0; i < 100; ++i) {
        store.writeString(name, textA, nullptr);
        CAppDataLocal reader(kMaker, kGroup, kProduct);
        const std::string got = reader.readString(name, CString("absent")).toStdString();
        ASSERT_TRUE(got == valueA || got == valueB || got == "start") << got.substr(0, 20);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CAppDataLocal fresh(kMaker, kGroup, kProduct);
    const std::string last = fresh.readString(name, CString("absent")).toStdString();
    EXPECT_TRUE(last == valueA || last == valueB);
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"shared-item"});
}

// Two processes edit one item at the same time, each through a store of its own that keeps the item
// in its cache: each edit, under the edit lock, reads the item again when the other process replaced
// it, appends its own mark and writes it. No edit is lost: the item ends with every mark of both, and
// each process's marks in the order it made them.
TEST_F(AppDataTest, TwoProcessesEditingOneItemLoseNothing) {
    const CString name("shared-banks");
    constexpr int kEdits = 40;
    {
        CAppDataLocal store(kMaker, kGroup, kProduct);
        CArray<uint8_t> start;
        fill(start, "s");
        ASSERT_TRUE(store.writeData(name, start, nullptr, qel::kAppDataTypeList));
    }
    auto edit = [&](char mark) {
        CAppDataLocal store(kMaker, kGroup, kProduct);
        CArray<uint8_t> bytes;
        store.readData(name, bytes, qel::kAppDataTypeList, false);
        for (int i = 0; i < kEdits; ++i) {
            qel::CAppDataEditLock lock(&store);
            store.readData(name, bytes, qel::kAppDataTypeList, store.changedOnDisk(name));
            bytes.add(uint8_t(mark));
            // The other process gets every chance to come in between the read and the write.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            store.writeData(name, bytes, nullptr, qel::kAppDataTypeList);
        }
    };
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char start = 0;
        close(go[1]);
        if (read(go[0], &start, 1) != 1) _exit(2);
        edit('b');
        _exit(0);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    edit('a');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CAppDataLocal fresh(kMaker, kGroup, kProduct);
    CArray<uint8_t> result;
    fresh.readData(name, result, qel::kAppDataTypeList, false);
    const std::string text(result.begin(), result.end());
    EXPECT_EQ(text.size(), size_t(1 + 2 * kEdits)) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), kEdits) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), 'b'), kEdits) << text;
    EXPECT_EQ(text.substr(0, 1), "s");
}

// A store sees its item change on disk when another store (standing for another process) replaces,
// removes or makes it, and not after its own reads and writes; its version counts the changes of
// the bytes it holds.
TEST_F(AppDataTest, ChangedOnDiskFollowsTheFile) {
    const CString name("shared-banks");
    CAppDataLocal store(kMaker, kGroup, kProduct), other(kMaker, kGroup, kProduct);
    CArray<uint8_t> bytes, out;
    EXPECT_TRUE(store.changedOnDisk(name)) << "never looked at";
    store.readData(name, out, qel::kAppDataTypeList, false);
    EXPECT_FALSE(store.changedOnDisk(name)) << "read as absent, still absent";
    EXPECT_EQ(store.getItemVersion(name), 0u);
    fill(bytes, "one");
    ASSERT_TRUE(other.writeData(name, bytes, nullptr, qel::kAppDataTypeList));
    EXPECT_TRUE(store.changedOnDisk(name)) << "made by another";
    fill(bytes, "two");
    ASSERT_TRUE(store.writeData(name, bytes, nullptr, qel::kAppDataTypeList));
    EXPECT_FALSE(store.changedOnDisk(name)) << "its own write";
    EXPECT_EQ(store.getItemVersion(name), 1u);
    fill(bytes, "three");
    ASSERT_TRUE(other.writeData(name, bytes, nullptr, qel::kAppDataTypeList));
    EXPECT_TRUE(store.changedOnDisk(name)) << "replaced by another";
    store.readData(name, out, qel::kAppDataTypeList, false);
    EXPECT_EQ(toVector(out), (std::vector<uint8_t>{'t', 'w', 'o'})) << "the cache answers a plain read";
    EXPECT_TRUE(store.changedOnDisk(name));
    store.readData(name, out, qel::kAppDataTypeList, true);
    EXPECT_EQ(toVector(out), (std::vector<uint8_t>{'t', 'h', 'r', 'e', 'e'}));
    EXPECT_FALSE(store.changedOnDisk(name));
    EXPECT_EQ(store.getItemVersion(name), 2u);
    fs::remove(localFolder() + "shared-banks");
    EXPECT_TRUE(store.changedOnDisk(name)) << "removed by another";
    fs::create_directories(localFolder() + "shared-banks");
    EXPECT_FALSE(store.changedOnDisk(name)) << "a folder is no item to read again";
}

// A message no editor took outlives its process: a process (a host's plug-in scan) raises two messages
// and is killed at once (SIGKILL, as a scanner on its time-out does: no unload step runs); the next
// process's first take hands them out once, before its own, and the kept note is empty afterwards.
TEST_F(AppDataTest, MessagesNoEditorShowedReachTheNextProcess) {
    qel::destroyAppDataStores();           // the process-wide stores in this test's folder
    fs::create_directories(localFolder()); // the product's folder, where the set-aside items lie
    std::vector<CString> said;
    qel::takeUserMessages(said);
    int raised[2];
    ASSERT_EQ(pipe(raised), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(raised[0]);
        qel::postUserMessage(CString("The default preset was set aside."), false);
        qel::postUserMessage(CString("The UI scale was set aside."), false);
        if (write(raised[1], "r", 1) != 1) _exit(2);
        for (;;) pause(); // killed here
    }
    close(raised[1]);
    char mark = 0;
    ASSERT_EQ(read(raised[0], &mark, 1), 1);
    close(raised[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    qel::postUserMessage(CString("This process's own."), false);
    ASSERT_TRUE(qel::takeUserMessages(said));
    std::vector<std::string> texts;
    for (const CString& text : said) texts.push_back(text.toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"The default preset was set aside.",
                                               "The UI scale was set aside.", "This process's own."}));
    EXPECT_FALSE(qel::takeUserMessages(said)) << "handed out once";
    EXPECT_FALSE(fs::exists(localFolder() + qel::kUnshownMessagesItem)) << "no empty list is left";
}

// Raising a message never waits for the folder's lock: while another process holds it, the message is
// queued (and shown by this process's editor at once), and written to disk as soon as the lock is free.
TEST_F(AppDataTest, AMessageRaisedWhileTheFolderIsLockedIsKeptOnceItIsFree) {
    qel::destroyAppDataStores();
    fs::create_directories(localFolder());
    std::vector<CString> said;
    qel::takeUserMessages(said);
    qel::test::FolderLockHolder holder(localFolder());
    ASSERT_TRUE(holder.held());
    qel::postUserMessage(CString("Said while the folder was locked."), false);
    EXPECT_TRUE(qel::userMessagesPendingOnDisk()) << "not written while the lock is held";
    EXPECT_FALSE(fs::exists(localFolder() + qel::kUnshownMessagesItem));
    // Meanwhile it waits in this process's own file, which the process keeps locked: no other process
    // takes it for the file of one that ended.
    std::vector<std::string> own;
    for (const auto& entry : fs::directory_iterator(localFolder()))
        if (entry.path().filename().string().rfind(std::string(qel::kUnshownMessagesItem) + "-", 0) == 0)
            own.push_back(entry.path());
    ASSERT_EQ(own.size(), 1u);
    const int other = open(own[0].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the own file is locked while its process runs";
    close(other);
    ASSERT_TRUE(holder.release());
    // Written by the module's own thread once the lock is free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (qel::userMessagesPendingOnDisk() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(qel::userMessagesPendingOnDisk());
    CAppDataLocal fresh(kMaker, kGroup, kProduct);
    EXPECT_EQ(fresh.readString(CString(qel::kUnshownMessagesItem), CString("absent")).toStdString(),
              "Said while the folder was locked.");
    ASSERT_TRUE(qel::takeUserMessages(said));
    EXPECT_EQ(said.size(), 1u);
    qel::keepUnshownMessages();
}

// A message raised by a process while another program holds the folder's lock the whole time the process
// runs (a scan that ends normally, a render killed): the next process to have the lock shows it, once.
TEST_F(AppDataTest, AMessageRaisedUnderAHeldLockOutlivesItsProcess) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // The child raises the message, which starts a thread after fork in a process with threads: a thing
    // ThreadSanitizer does not follow (it ends the child). The other builds run it.
    GTEST_SKIP() << "ThreadSanitizer ends a child that starts a thread after fork";
#endif
#endif
    struct Case {
        const char* what;
        bool killed;
    };
    for (const Case& c : {Case{"the process ends", false}, Case{"the process is killed", true}}) {
        SCOPED_TRACE(c.what);
        qel::destroyAppDataStores();
        fs::create_directories(localFolder());
        std::vector<CString> said;
        qel::takeUserMessages(said);
        qel::test::FolderLockHolder holder(localFolder());
        ASSERT_TRUE(holder.held());
        int raised[2];
        ASSERT_EQ(pipe(raised), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(raised[0]);
            qel::postUserMessage(CString("Said under the lock."), false);
            if (!c.killed) {
                qel::keepUnshownMessages(); // the unload step: the lock is still held
                _exit(0);
            }
            if (write(raised[1], "r", 1) != 1) _exit(2);
            for (;;) pause(); // killed here
        }
        close(raised[1]);
        int status = 0;
        if (c.killed) {
            char mark = 0;
            ASSERT_EQ(read(raised[0], &mark, 1), 1);
            kill(child, SIGKILL);
        }
        close(raised[0]);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(holder.release());
        ASSERT_TRUE(qel::takeUserMessages(said));
        std::vector<std::string> texts;
        for (const CString& text : said) texts.push_back(text.toStdString());
        EXPECT_EQ(texts, std::vector<std::string>{"Said under the lock."});
        EXPECT_FALSE(qel::takeUserMessages(said)) << "shown once";
        EXPECT_EQ(folderEntries(), std::vector<std::string>{}) << "the process's own file is gone";
        for (const auto& entry : fs::directory_iterator(localFolder()))
            EXPECT_EQ(entry.path().filename(), qel::kUnshownMessagesItem);
        qel::keepUnshownMessages();
    }
}

// A file of messages kept by a process while the folder was locked is gathered when its process no
// longer holds the file's lock, whatever its name's process id: one whose id runs (this process's own
// id, process 1: the writer ran in a process-id namespace of its own) is gathered; one whose writer still
// runs and holds its lock is left, even when its id names no process here, and gathered once it ended.
// The kept list goes once it is empty (also one left empty by an earlier session).
TEST_F(AppDataTest, AProcessesOwnMessagesAreGatheredByItsLockNotItsId) {
    qel::destroyAppDataStores();
    fs::create_directories(localFolder());
    std::vector<CString> said;
    qel::takeUserMessages(said);
    const auto keep = [this](const std::string& name, const std::string& text) {
        qel::CWriteSeqBuffer note, block;
        CArray<uint8_t> raw, bytes;
        ASSERT_EQ(note.writeString(CString(text.c_str())), nullptr);
        note.getData(raw);
        ASSERT_EQ(block.writeCompressedData(raw, qel::kAppDataTypeString), nullptr);
        block.getData(bytes);
        std::ofstream(localFolder() + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.begin()), std::streamsize(bytes.size()));
    };
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    const std::string prefix = std::string(qel::kUnshownMessagesItem) + "-";
    const std::string ownId = prefix + std::to_string(getpid()) + "-00000000000000aa";
    const std::string one = prefix + "1";
    const std::string running = prefix + std::to_string(ended) + "-00000000000000cc";
    keep(ownId, "Kept by an ended process with this process's id.");
    keep(one, "Kept by an ended process 1.");
    keep(running, "Kept by a process that runs.");
    keep(qel::kUnshownMessagesItem, "");
    // The writer that still runs: a child holding the file's lock until told to end.
    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open((localFolder() + running).c_str(), O_RDONLY);
        char go = 0;
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(locked[1], "l", 1) != 1) _exit(2);
        _exit(read(release[0], &go, 1) == 1 ? 0 : 3);
    }
    close(locked[1]);
    close(release[0]);
    char mark = 0;
    ASSERT_EQ(read(locked[0], &mark, 1), 1);
    close(locked[0]);
    const auto texts = [](const std::vector<CString>& from) {
        std::vector<std::string> out;
        for (const CString& text : from) out.push_back(text.toStdString());
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_TRUE(qel::takeUserMessages(said));
    EXPECT_EQ(texts(said), (std::vector<std::string>{"Kept by an ended process 1.",
                                                     "Kept by an ended process with this process's id."}));
    EXPECT_FALSE(fs::exists(localFolder() + ownId));
    EXPECT_FALSE(fs::exists(localFolder() + one));
    EXPECT_TRUE(fs::exists(localFolder() + running)) << "its process adds it itself";
    EXPECT_FALSE(fs::exists(localFolder() + qel::kUnshownMessagesItem)) << "the empty list is gone";
    // The writer ends without adding its messages (killed, or the folder's lock was held till then).
    ASSERT_EQ(write(release[1], "g", 1), 1);
    close(release[1]);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(qel::takeUserMessages(said));
    EXPECT_EQ(texts(said), std::vector<std::string>{"Kept by a process that runs."});
    EXPECT_FALSE(qel::takeUserMessages(said)) << "shown once";
    EXPECT_EQ(folderEntries(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(localFolder() + running));
    EXPECT_FALSE(fs::exists(localFolder() + qel::kUnshownMessagesItem));
}

// Process A stalls in the middle of its save, at the rename of its temporary file (a stopped host, a
// slow disk), holding the folder's lock; process B edits the item meanwhile. B's edits cannot have the
// lock: each is refused (held() false, and a write inside it is not made), never written from a stale
// read. When A resumes, the item holds A's edit and every edit B was told was made: nothing is lost.
TEST_F(AppDataTest, AnEditWhileAnotherProcessStallsInItsSaveIsRefusedNotLost) {
    const CString name("shared-banks");
    {
        CAppDataLocal store(kMaker, kGroup, kProduct);
        CArray<uint8_t> start;
        fill(start, "s");
        ASSERT_TRUE(store.writeData(name, start, nullptr, qel::kAppDataTypeList));
    }
    static int atRename[2], resume[2];
    ASSERT_EQ(pipe(atRename), 0);
    ASSERT_EQ(pipe(resume), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSystem::setReplaceFileBeforeRename([](const CString&) {
            char go = 0;
            if (write(atRename[1], "r", 1) != 1 || read(resume[0], &go, 1) != 1) _exit(3);
        });
        CAppDataLocal store(kMaker, kGroup, kProduct);
        CArray<uint8_t> bytes;
        qel::CAppDataEditLock lock(&store);
        if (!lock) _exit(2);
        store.readData(name, bytes, qel::kAppDataTypeList, true);
        bytes.add(uint8_t('a'));
        _exit(store.writeData(name, bytes, nullptr, qel::kAppDataTypeList) ? 0 : 4);
    }
    char mark = 0;
    ASSERT_EQ(read(atRename[0], &mark, 1), 1) << "A reached its rename";
    CAppDataLocal store(kMaker, kGroup, kProduct);
    CArray<uint8_t> bytes;
    store.readData(name, bytes, qel::kAppDataTypeList, false);
    std::string made;
    int refused = 0;
    for (int i = 0; i < 3; ++i) {
        qel::CAppDataEditLock lock(&store, qel::CAppDataEditLock::kEditLockUIWaitMs);
        store.readData(name, bytes, qel::kAppDataTypeList, store.changedOnDisk(name));
        bytes.add(uint8_t('b'));
        // Written only when the lock is held, whatever the caller does.
        if (store.writeData(name, bytes, nullptr, qel::kAppDataTypeList)) {
            EXPECT_TRUE(lock.held());
            made += 'b';
        } else {
            EXPECT_FALSE(lock.held());
            ++refused;
        }
    }
    EXPECT_EQ(refused, 3) << "A holds the lock throughout";
    ASSERT_EQ(write(resume[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {atRename[0], atRename[1], resume[0], resume[1]}) close(fd);
    CAppDataLocal fresh(kMaker, kGroup, kProduct);
    CArray<uint8_t> result;
    fresh.readData(name, result, qel::kAppDataTypeList, false);
    const std::string text(result.begin(), result.end());
    EXPECT_EQ(text, "sa" + made) << "A's edit and every edit B was told was made";
}

// Where the folder's file system has no locks (a network home mounted without them), an edit goes on
// without one and is saved, and the user is told once, in true words, also over later sessions; any
// other failure of the lock refuses the edit with the system's reason, as a lock another program holds
// does.
TEST_F(AppDataTest, AnEditWhereTheFolderCannotBeLockedIsSavedAndToldOnce) {
    struct Row {
        const char* what;
        int error;
        const char* words; // in the message; null: the edit is refused
    };
    const Row rows[] = {{"ENOLCK", ENOLCK, "no locks available"},
                        {"EOPNOTSUPP", EOPNOTSUPP, "operation not supported"},
                        {"ENOSYS", ENOSYS, "function not implemented"},
                        {"EIO", EIO, nullptr}};
    static std::atomic<int> failWith{0};
    qel::CAppDataEditLock::setLockFunction([](int, int) {
        errno = failWith.load();
        return -1;
    });
    const CString name("shared-banks");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        failWith = row.error;
        fs::remove_all(root + "/config");
        std::string made;
        for (int session = 0; session < 2; ++session) {
            SCOPED_TRACE(session == 0 ? "the first session" : "the next session");
            qel::destroyAppDataStores();
            CAppData* store = qel::appDataLocal();
            for (int edit = 0; edit < 2; ++edit) {
                qel::CAppDataEditLock lock(store, qel::CAppDataEditLock::kEditLockUIWaitMs);
                EXPECT_EQ(lock.held(), row.words != nullptr);
                EXPECT_EQ(lock.failure(), row.words ? 0 : row.error);
                CArray<uint8_t> bytes;
                fill(bytes, made + "e");
                const bool written = store->writeData(name, bytes, nullptr, qel::kAppDataTypeList);
                EXPECT_EQ(written, row.words != nullptr) << "saved exactly when the edit is held";
                if (written) made += "e";
            }
            std::vector<CString> told;
            qel::takeUserMessages(told);
            std::vector<std::string> texts;
            for (const CString& text : told) texts.push_back(text.toStdString());
            if (row.words && session == 0) {
                EXPECT_EQ(texts, std::vector<std::string>{
                                     "The folder '" + localFolder() + "' cannot be locked (" + row.words +
                                     "), so the user banks and settings are saved there without a lock: when "
                                     "two programs change the user banks at the same moment, one of the "
                                     "changes may be lost."});
            } else {
                EXPECT_EQ(texts, std::vector<std::string>{}) << "told once";
            }
        }
        CAppDataLocal fresh(kMaker, kGroup, kProduct);
        CArray<uint8_t> stored;
        fresh.readData(name, stored, qel::kAppDataTypeList, false);
        EXPECT_EQ(std::string(stored.begin(), stored.end()), row.words ? "eeee" : "");
    }
    qel::CAppDataEditLock::setLockFunction(nullptr);
}

// A lock call that a signal interrupts is tried again at once: a few interruptions hold the edit, and one
// interrupted every time refuses it with its own reason, EINTR, never as a lock another program holds.
TEST_F(AppDataTest, AnInterruptedLockIsTriedAgainAndToldAsItselfWhenItKeepsFailing) {
    struct Row {
        const char* what;
        int interruptions; // before the lock is had; -1: every time
        bool held;
    };
    const Row rows[] = {{"once", 1, true}, {"three times", 3, true}, {"every time", -1, false}};
    static std::atomic<int> interruptionsLeft{0};
    static std::atomic<int> calls{0};
    qel::CAppDataEditLock::setLockFunction([](int fd, int operation) {
        ++calls;
        if (interruptionsLeft.load() != 0) {
            if (interruptionsLeft.load() > 0) --interruptionsLeft;
            errno = EINTR;
            return -1;
        }
        return ::flock(fd, operation);
    });
    CAppData* store = qel::appDataLocal();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        interruptionsLeft = row.interruptions;
        calls = 0;
        qel::CAppDataEditLock lock(store, qel::CAppDataEditLock::kEditLockUIWaitMs);
        EXPECT_EQ(lock.held(), row.held);
        EXPECT_EQ(lock.failure(), row.held ? 0 : EINTR);
        if (row.held) {
            EXPECT_EQ(calls.load(), row.interruptions + 1) << "each interruption tried again once";
        }
    }
    qel::CAppDataEditLock::setLockFunction(nullptr);
}

// A damaged item is set aside only once the message saying so is kept: while nothing can be written (a
// full disk; also with the folder's lock held by another program, where the message would go to the
// process's own file) the file stays where it is and this process's editor says so; the next process,
// with room on the disk, meets it again, sets it aside and keeps that message, which the next editor
// shows once.
TEST_F(AppDataTest, ADamagedItemIsSetAsideOnlyOnceItsMessageIsKept) {
    const CString name("default-preset");
    const std::string path = localFolder() + "default-preset";
    const std::string damaged(600, '\x5a');
    const std::string left =
        "'default-preset' in '" + localFolder() +
        "' is damaged and was not read: it is left where it is, and the default is used.";
    const std::string moved =
        "'default-preset' in '" + localFolder() +
        "' is damaged and was not read: it was moved to 'default-preset.damaged' beside "
        "it, and the default is used.";
    auto texts = [](const std::vector<CString>& from) {
        std::vector<std::string> out;
        for (const CString& text : from) out.push_back(text.toStdString());
        return out;
    };
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "the folder locked by another program" : "the folder free");
        fs::remove_all(root + "/config");
        fs::create_directories(localFolder());
        std::ofstream(path, std::ios::binary) << damaged;
        qel::destroyAppDataStores();
        std::vector<CString> said;
        {
            std::unique_ptr<qel::test::FolderLockHolder> holder;
            if (locked) {
                holder = std::make_unique<qel::test::FolderLockHolder>(localFolder());
                ASSERT_TRUE(holder->held());
            }
            CSystem::setReplaceFileFailAfter(0); // every write fails, as on a full disk
            qel::CConsoleCapture console;
            CArray<uint8_t> out;
            qel::appDataLocal()->readData(name, out, qel::kAppDataTypePreset, false);
            EXPECT_TRUE(out.isEmpty());
            EXPECT_TRUE(fs::exists(path)) << "not moved while its message cannot be kept";
            EXPECT_FALSE(fs::exists(path + ".damaged"));
            qel::takeUserMessages(said);
            EXPECT_EQ(texts(said), std::vector<std::string>{left}) << "this process's editor says so";
            CSystem::setReplaceFileFailAfter(-1);
        }
        qel::keepUnshownMessages();
        // The next process, with room on the disk.
        qel::destroyAppDataStores();
        {
            CArray<uint8_t> out;
            qel::appDataLocal()->readData(name, out, qel::kAppDataTypePreset, false);
        }
        EXPECT_FALSE(fs::exists(path));
        std::ifstream aside(path + ".damaged", std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>()),
                  damaged);
        CAppDataLocal other(kMaker, kGroup, kProduct);
        EXPECT_EQ(other.readString(CString(qel::kUnshownMessagesItem), CString()).toStdString(), moved)
            << "kept before the file was moved";
        qel::destroyAppDataStores(); // the next editor, in another process
        ASSERT_TRUE(qel::takeUserMessages(said));
        EXPECT_EQ(texts(said), std::vector<std::string>{moved});
        EXPECT_FALSE(qel::takeUserMessages(said)) << "shown once";
    }
}

// Two processes meet one damaged file at once: the other process moves it (or moves it and stores a
// good item in its place) between this process's read and its set-aside. The file is told once, by the
// process that moved it, in words true of what became of it; this one says nothing, and reads the good
// item where there is one.
TEST_F(AppDataTest, TwoProcessesMeetingOneDamagedFileTellItOnce) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer ends a child that starts a thread after fork";
#endif
#endif
    const CString name("uicolor-name");
    const std::string path = localFolder() + "uicolor-name";
    static bool replace = false;
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "moved and replaced by a good item" : "moved");
        replace = replaced;
        fs::remove_all(root + "/config");
        fs::create_directories(localFolder());
        std::ofstream(path, std::ios::binary) << "no block at all";
        qel::destroyAppDataStores();
        // The other process runs between this one's read of the damaged file and its set-aside.
        CAppData::setDamagedReadHook([](const CString&) {
            CAppData::setDamagedReadHook(nullptr);
            const pid_t other = fork();
            if (other == 0) {
                CAppData* store = qel::appDataLocal(); // this process's stores, untouched by the other

                if (store->readString(CString("uicolor-name"), CString("none")) != CString("Gray")) _exit(2);
                if (replace) store->writeString(CString("uicolor-name"), CString("Dark Blue"), nullptr);
                qel::keepUnshownMessages();
                _exit(0);
            }
            int status = 0;
            EXPECT_EQ(waitpid(other, &status, 0), other);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        });
        CAppDataLocal store(kMaker, kGroup, kProduct);
        EXPECT_EQ(store.readString(name, CString("none")), CString(replaced ? "Dark Blue" : "Gray"));
        CAppData::setDamagedReadHook(nullptr);
        std::vector<CString> said;
        ASSERT_TRUE(qel::takeUserMessages(said));
        std::vector<std::string> texts;
        for (const CString& text : said) texts.push_back(text.toStdString());
        EXPECT_EQ(texts,
                  std::vector<std::string>{"'uicolor-name' in '" + localFolder() +
                                           "' is damaged and was not read: it was moved to "
                                           "'uicolor-name.damaged' beside it, and the default is used."});
        EXPECT_TRUE(fs::exists(path + ".damaged"));
        EXPECT_FALSE(fs::exists(path + ".damaged-2"));
    }
}

// The gatherer of ended processes' own files takes a file only when its lock can be had and the file
// locked is still the one under the name: here its writer, still running, replaces its file between the
// gatherer's open and its attempt at the lock (and so lets the old file's lock go). The file is left to
// its writer; once the writer has ended, the next take gathers it, once.
TEST_F(AppDataTest, AGathererLeavesAFileItsRunningWriterReplacedMeanwhile) {
    qel::destroyAppDataStores();
    fs::create_directories(localFolder());
    std::vector<CString> said;
    qel::takeUserMessages(said);
    const auto keep = [](const std::string& file, const std::string& text) {
        qel::CWriteSeqBuffer note, block;
        CArray<uint8_t> raw, bytes;
        ASSERT_EQ(note.writeString(CString(text.c_str())), nullptr);
        note.getData(raw);
        ASSERT_EQ(block.writeCompressedData(raw, qel::kAppDataTypeString), nullptr);
        block.getData(bytes);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.begin()), std::streamsize(bytes.size()));
    };
    const std::string own =
        localFolder() + qel::kUnshownMessagesItem + "-" + std::to_string(getpid() + 1) + "-00000000000000dd";
    keep(own, "Kept first.");
    keep(own + ".next", "Kept by the writer's replacing write.");
    static int ready[2], go[2], done[2], end[2];
    for (int* p : {ready, go, done, end}) ASSERT_EQ(pipe(p), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        char mark = 0;
        const int first = open(own.c_str(), O_RDONLY);
        if (first < 0 || flock(first, LOCK_EX) != 0 || write(ready[1], "r", 1) != 1) _exit(2);
        if (read(go[0], &mark, 1) != 1) _exit(3);
        // The writer's replacing write: the new file locked, renamed over the old one, the old lock gone.
        const int next = open((own + ".next").c_str(), O_RDONLY);
        if (next < 0 || flock(next, LOCK_EX) != 0 || rename((own + ".next").c_str(), own.c_str()) != 0)
            _exit(4);
        close(first);
        if (write(done[1], "d", 1) != 1) _exit(5);
        _exit(read(end[0], &mark, 1) == 1 ? 0 : 6);
    }
    char mark = 0;
    ASSERT_EQ(read(ready[0], &mark, 1), 1);
    qel::setOwnFileGatherHook([](const CString&) {
        qel::setOwnFileGatherHook(nullptr);
        char answer = 0;
        EXPECT_EQ(write(go[1], "g", 1), 1);
        EXPECT_EQ(read(done[0], &answer, 1), 1);
    });
    EXPECT_FALSE(qel::takeUserMessages(said)) << "a running writer's file is not gathered";
    qel::setOwnFileGatherHook(nullptr);
    EXPECT_TRUE(fs::exists(own)) << "left to its writer";
    ASSERT_EQ(write(end[1], "e", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int* p : {ready, go, done, end}) {
        close(p[0]);
        close(p[1]);
    }
    ASSERT_TRUE(qel::takeUserMessages(said));
    std::vector<std::string> texts;
    for (const CString& text : said) texts.push_back(text.toStdString());
    EXPECT_EQ(texts, std::vector<std::string>{"Kept by the writer's replacing write."});
    EXPECT_FALSE(fs::exists(own));
}

// The temporary files of saves cut short by a process's death are removed when a store starts: those of
// a process that has ended, and those older than the limit whatever their process; a save of this process
// or of a live one under way, and files that are not such temporaries, stay.
TEST_F(AppDataTest, StaleTemporariesOfCrashedSavesAreRemovedAtStart) {
    fs::create_directories(localFolder());
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    const std::string own = std::to_string(getpid());
    struct Case {
        std::string name;
        bool old;
        bool stays;
    };
    const std::vector<Case> cases = {
        {".shared-banks.tmp-" + std::to_string(ended) + "-3", false, false},
        {".ui-scale.tmp-1-2", true, false}, // a live process, but far too old to be a save under way
        {".ui-scale.tmp-1-4", false, true}, // a live process, a moment ago
        {".shared-banks.tmp-" + own + "-1", true, true},
        {"shared-banks.tmp-" + std::to_string(ended) + "-5", false, true},
        {".notes.tmp-x-1", false, true},
        {"shared-banks", false, true},
    };
    for (const Case& c : cases) {
        std::ofstream(localFolder() + c.name) << "half a save";
        if (c.old) {
            const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
            fs::last_write_time(localFolder() + c.name, hourAgo);
        }
    }
    CAppDataLocal store(kMaker, kGroup, kProduct);
    CArray<uint8_t> out;
    store.readData(CString("ui-scale"), out, qel::kAppDataTypeString, false);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(localFolder() + c.name), c.stays) << c.name;
}

// Threads writing and reading one store: each listener call sees a whole write.
TEST_F(AppDataTest, ThreadsShareOneStore) {
    CAppDataLocal store(kMaker, kGroup, kProduct);
    const CString name("counter");
    AppDataRecorder recorder;
    recorder.setStore(&store, name);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, &name, t] {
            CArray<uint8_t> bytes, out;
            for (int i = 0; i < 25; ++i) {
                fill(bytes, std::string(64, char('a' + t)));
                store.writeData(name, bytes, nullptr, qel::kAppDataTypeData);
                store.readData(name, out, qel::kAppDataTypeData, i % 5 == 0);
                EXPECT_EQ(out.size(), 64);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(recorder.messages.size(), 100u);
}

// A listener attaches to a store while another thread holds it for an edit: attaching takes the
// notifier's liveness stripe, which other notifiers share, so it must not wait for the store's mutex
// (held across file access, and by an edit for as long as another process keeps the folder locked).
TEST_F(AppDataTest, AListenerAttachesWhileAnotherThreadHoldsTheStore) {
    CAppDataLocal store(kMaker, kGroup, kProduct);
    const CString name("window-pos");
    std::atomic<bool> held{false}, release{false}, letGo{false};
    std::thread holder([&] {
        {
            qel::CAppDataEditLock edit(&store);
            held = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!release && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        letGo = true;
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AppDataRecorder recorder;
    recorder.setStore(&store, name);
    EXPECT_FALSE(letGo) << "attaching waited for the edit to end";
    release = true;
    holder.join();
    CArray<uint8_t> bytes;
    fill(bytes, "position");
    ASSERT_TRUE(store.writeData(name, bytes, nullptr, qel::kAppDataTypeData));
    EXPECT_EQ(recorder.messages.size(), 1u);
}

} // namespace
