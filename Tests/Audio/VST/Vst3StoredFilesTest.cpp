// The bundle meeting a hostile or unlucky user's configuration folder: for every item the product reads
// when an instance and its editor come up, each way the item can be wrong (a FIFO, a folder, a link to
// /dev/zero, a file over its size limit, a damaged file) and a read-only or full folder holding it.
// vst3host editor runs on a private Xvfb with XDG_CONFIG_HOME at a folder of the row's own; a run that
// does not end in time is killed (a plain open of a FIFO waits for ever).
#include "StoredItems.h"
#include "Support/FolderLockHolder.h"
#include "Support/OutsideTool.h"
#include "Support/VirtualDisplay.h"
#include "subprocess.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qel::stored_files_test {
namespace {

namespace fs = std::filesystem;

const std::string kHost = VST3HOST_EXE;
const std::string kBundle = ZORVA_BUNDLE;
// Far beyond the time an editor takes to come up; only a run that hangs reaches it.
constexpr int kHangSeconds = 30;

using vst3test::Bytes;
using vst3test::putLE32;
using vst3test::storedBlock;
using vst3test::storedText;
using vst3test::writeBytes;

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// vst3host with an argument vector and a deadline: killed when it has not ended by then.
struct TRun {
    int exitCode = -1;
    bool hung = false;
    std::string out, err;
};

TRun runWithDeadline(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& outPath, const std::string& errPath) {
    TRun run;
    if (const pid_t pid = vst3test::spawnToFiles(args, env, outPath, errPath); pid > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangSeconds);
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                run.hung = true;
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const Bytes out = readBytes(outPath), err = readBytes(errPath);
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

// An item the product reads while an instance and its editor come up (or, for a window's position,
// when that window opens): its store folder below XDG_CONFIG_HOME, its name, a valid content, the
// largest file its type may have, and whether the settings window must be opened to read it.
struct TItem {
    const char* what;
    bool local; // the product's own folder, else the maker's
    const char* name;
    Bytes valid;
    int64_t sizeLimit;
    bool opensSettings;
};

enum class Fault { fifo, folder, devZero, overLimit, damaged, readOnlyFolder, fullDisk };

const char* faultName(Fault fault) {
    switch (fault) {
    case Fault::fifo:
        return "a FIFO";
    case Fault::folder:
        return "a folder";
    case Fault::devZero:
        return "a link to /dev/zero";
    case Fault::overLimit:
        return "a file over the size limit";
    case Fault::damaged:
        return "a damaged file";
    case Fault::readOnlyFolder:
        return "a read-only folder";
    case Fault::fullDisk:
        return "a full disk";
    }
    return "";
}

// The limits of the product's item types (a settings text, a preset, lists and structured data).
constexpr int64_t kTextLimit = int64_t(64) << 10, kPresetLimit = int64_t(1) << 20,
                  kDataLimit = int64_t(4) << 20;

std::vector<TItem> items() {
    const Bytes empty;
    return {
        {"a setting", false, "frames-per-second", storedText("30"), kTextLimit, false},
        {"the preset banks", true, "shared-banks", storedBlock("alst", Bytes{0, 0, 0, 0}), kDataLimit, false},
        {"the default preset", true, "default-preset", storedBlock("aprs", empty), kPresetLimit, false},
        {"the UI scale", true, "ui-scale", storedText("1.0"), kTextLimit, false},
        {"the colour scheme", true, "uicolor-name", storedText("Gray"), kTextLimit, false},
        {"the colour palette", true, "uicolor-palette", storedBlock("adat", empty), kDataLimit, false},
        {"the palette cache", true, "ui-palette-cache", storedBlock("adat", empty), kDataLimit, false},
        {"a window position", true, "winpos-plugin-settings", storedText("10 10"), kTextLimit, true},
    };
}

bool mountTmpfs(const std::string& folder, const std::string& options) {
    return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

class StoredFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dir.valid()) QEL_SKIP_WITHOUT_TOOL("no temporary folder could be made");
    }
    void TearDown() override {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }

    std::string globalFolder() const { return dir.file("cfg/Faldrin/"); }
    std::string localFolder() const { return dir.file("cfg/Faldrin/Audio Plug-Ins/ZORVA Mag Stage/"); }

    // A fresh configuration: the two folders, a bystander item in each (not the row's), the row's
    // item in the state the fault gives. False when the fault cannot be set up here.
    bool prepare(const TItem& item, Fault fault) {
        fs::remove_all(dir.file("cfg"));
        fs::create_directories(localFolder());
        const std::string folder = item.local ? localFolder() : globalFolder();
        if (fault == Fault::readOnlyFolder || fault == Fault::fullDisk) {
            // The item's folder on a tmpfs of its own: read-only, or 64 KiB filled to the last byte.
            const std::string options = fault == Fault::fullDisk ? "size=64k" : "size=1m";
            if (!mountTmpfs(folder, options)) return false;
            mounts.push_back(folder);
            if (!item.local) fs::create_directories(localFolder());
        }
        bystanders.clear();
        bystanders[globalFolder() + "show-knob-labels"] = storedText("true");
        if (std::string(item.name) != "uicolor-name")
            bystanders[localFolder() + "uicolor-name"] = storedText("Gray");
        for (const auto& [path, bytes] : bystanders) writeBytes(path, bytes);
        itemPath = folder + item.name;
        switch (fault) {
        case Fault::fifo:
            return mkfifo(itemPath.c_str(), 0644) == 0;
        case Fault::folder:
            fs::create_directories(itemPath);
            writeBytes(itemPath + "/inside", Bytes{'x'});
            return true;
        case Fault::devZero:
            fs::create_symlink("/dev/zero", itemPath);
            return true;
        case Fault::overLimit:
            itemBytes = item.valid;
            break;
        case Fault::damaged: {
            std::mt19937 random(7);
            itemBytes.assign(300, 0);
            for (uint8_t& b : itemBytes) b = uint8_t(random());
            break;
        }
        case Fault::readOnlyFolder:
        case Fault::fullDisk:
            itemBytes = item.valid;
            break;
        }
        if (fault == Fault::overLimit) itemBytes.resize(size_t(item.sizeLimit + 1), 0);
        writeBytes(itemPath, itemBytes);
        if (fault == Fault::fullDisk) {
            // Fill the tmpfs: the last write fails with ENOSPC.
            std::ofstream filler(folder + "filler", std::ios::binary);
            const std::string block(4096, 'f');
            for (int i = 0; i < 64 && filler.good(); ++i)
                filler.write(block.data(), std::streamsize(block.size()));
        }
        if (fault == Fault::readOnlyFolder)
            return mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
        return true;
    }

    TRun runEditor(const TItem& item, int windows) {
        std::ofstream script(dir.file("script.txt"));
        script << "wait 300\n";
        if (item.opensSettings) script << "click 852 15\nwait 500\n"; // the settings button
        script << "expect-windows " << windows << "\n";
        script.close();
        return runWithDeadline({kHost, "editor", kBundle, "--script", dir.file("script.txt")},
                               {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("cfg")},
                               dir.file("out.txt"), dir.file("err.txt"));
    }

    // A fresh configuration whose only item is a default preset of 300 bytes of noise (seeded); its bytes.
    Bytes freshDamagedDefaultPreset(unsigned seed) {
        fs::remove_all(dir.file("cfg"));
        fs::create_directories(localFolder());
        std::mt19937 random(seed);
        Bytes damaged(300);
        for (uint8_t& b : damaged) b = uint8_t(random());
        writeBytes(localFolder() + "default-preset", damaged);
        return damaged;
    }

    qel::test::VirtualDisplay display{"1200x800x24"};
    vst3test::TempDir dir;
    std::vector<std::string> mounts;
    std::map<std::string, Bytes> bystanders;
    std::string itemPath;
    Bytes itemBytes;
};

// Each row: the instance and its editor come up (the run ends, nothing hangs); a fault the product
// refuses or sets aside shows the error-message window beside the editor (and the settings window when
// it was opened); a readable item in a read-only or full folder shows none; the item is left as it was
// (a damaged file moved beside it, byte for byte) and every other item is byte-identical. One test per
// item, so that the items run beside each other.
class StoredFilesItem : public StoredFiles, public ::testing::WithParamInterface<size_t> {};

TEST_P(StoredFilesItem, EveryFaultOfTheItem) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    const Fault faults[] = {Fault::fifo,    Fault::folder,         Fault::devZero, Fault::overLimit,
                            Fault::damaged, Fault::readOnlyFolder, Fault::fullDisk};
    const TItem item = items()[GetParam()];
    for (const Fault fault : faults) {
        SCOPED_TRACE(std::string(item.what) + " ('" + item.name + "') as " + faultName(fault));
        if (!prepare(item, fault)) {
            std::cout << "[ SKIPPED  ] " << item.name << " as " << faultName(fault)
                      << ": a tmpfs cannot be mounted here" << std::endl;
            TearDown();
            mounts.clear();
            continue;
        }
        const bool told = fault != Fault::readOnlyFolder && fault != Fault::fullDisk;
        const int windows = 1 + (item.opensSettings ? 1 : 0) + (told ? 1 : 0);
        const TRun run = runEditor(item, windows);
        EXPECT_FALSE(run.hung) << "the host hangs";
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("editor 1: 866 x 192"), std::string::npos) << run.out << run.err;
        for (const auto& [path, bytes] : bystanders) EXPECT_EQ(readBytes(path), bytes) << path;
        struct stat info {};
        const int found = lstat(itemPath.c_str(), &info);
        switch (fault) {
        case Fault::fifo:
            EXPECT_TRUE(found == 0 && S_ISFIFO(info.st_mode));
            break;
        case Fault::folder:
            EXPECT_EQ(readBytes(itemPath + "/inside"), Bytes{'x'});
            break;
        case Fault::devZero:
            EXPECT_TRUE(found == 0 && S_ISLNK(info.st_mode));
            break;
        case Fault::damaged:
            EXPECT_NE(found, 0) << "the damaged file is out of the item's way";
            EXPECT_EQ(readBytes(itemPath + ".damaged"), itemBytes);
            break;
        case Fault::overLimit:
        case Fault::readOnlyFolder:
        case Fault::fullDisk:
            EXPECT_EQ(readBytes(itemPath), itemBytes);
            break;
        }
        TearDown();
        mounts.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryItem, StoredFilesItem, ::testing::Range<size_t>(0, items().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = items()[info.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Without a file chooser (no portal on the session bus, no zenity or kdialog on the PATH), each Load and
// Save of the preset manager tells the user what to install, in the error-message window, which Close
// closes again.
TEST_F(StoredFiles, WithoutAFileChooserLoadAndSaveSayWhat) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    std::ofstream script(dir.file("script.txt"));
    script << "wait 300\nclick 494 16\nwait 500\nexpect-windows 2\n"; // the Presets button
    // Bank Load and Save, preset Load and Save, in the manager's window.
    for (const char* button : {"116 317", "160 317", "405 317", "450 317"}) {
        script << "window top\nclick " << button << "\nwait 300\nexpect-windows 3\n";
        script << "window top\nclick 522 93\nwait 300\nexpect-windows 2\n"; // Close
    }
    script.close();
    const TRun run = runWithDeadline({kHost, "editor", kBundle, "--script", dir.file("script.txt")},
                                     {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("cfg"),
                                      "PATH=" + dir.file("no-programs"),
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.file("no-bus")},
                                     dir.file("out.txt"), dir.file("err.txt"));
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// The bank count of a stored bank list ("alst": its raw bytes start with the count).
int storedBankCount(const std::string& path) {
    const Bytes file = readBytes(path);
    if (file.size() < 12) return -1;
    uLongf rawSize = uLongf(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24);
    Bytes raw(rawSize);
    if (uncompress(raw.data(), &rawSize, file.data() + 12, uLong(file.size() - 12)) != Z_OK || rawSize < 4)
        return -1;
    return int(raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t(raw[3]) << 24);
}

// Two hosts (two vst3host processes) on one configuration folder, each with the preset manager open on
// the one user bank there, each add three banks at the same time ("+", then Return keeps the name):
// the stored list ends with all seven.
TEST_F(StoredFiles, TwoProcessesAddingBanksLoseNone) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    fs::create_directories(localFolder());
    const std::string banks = localFolder() + "shared-banks";
    const std::vector<std::string> env = {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("cfg")};
    {
        std::ofstream script(dir.file("one.txt"));
        script
            << "wait 300\nclick 494 16\nwait 800\nwindow top\nclick 23 317\nwait 300\nkey Return\nwait 500\n";
    }
    const TRun first = runWithDeadline({kHost, "editor", kBundle, "--script", dir.file("one.txt")}, env,
                                       dir.file("out0.txt"), dir.file("err0.txt"));
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    ASSERT_EQ(storedBankCount(banks), 1);
    // A display each: the pointer of one must not land in the other's windows.
    qel::test::VirtualDisplay second{"1200x800x24"};
    if (second.name().empty()) QEL_SKIP_WITHOUT_TOOL("a second Xvfb did not start");
    std::vector<pid_t> hosts;
    for (int i = 1; i <= 2; ++i) {
        const std::string name = dir.file("add" + std::to_string(i) + ".txt");
        std::ofstream script(name);
        // Both managers are open and have read the one bank before either adds.
        script << "wait 300\nclick 494 16\nwait 1500\nwindow top\n";
        for (int k = 0; k < 3; ++k) script << "click 23 317\nwait 300\nkey Return\nwait 300\n";
        script << "wait 500\n";
        script.close();
        std::vector<std::string> hostEnv = env;
        if (i == 2) hostEnv[0] = "DISPLAY=" + second.name();
        hosts.push_back(vst3test::spawnToFiles({kHost, "editor", kBundle, "--script", name}, hostEnv,
                                               dir.file("out" + std::to_string(i) + ".txt"),
                                               dir.file("err" + std::to_string(i) + ".txt")));
    }
    for (size_t i = 0; i < hosts.size(); ++i) {
        const pid_t host = hosts[i];
        ASSERT_GT(host, 0);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangSeconds);
        while (waitpid(host, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(host, SIGKILL);
                waitpid(host, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const Bytes out = readBytes(dir.file("err" + std::to_string(i + 1) + ".txt"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(out.begin(), out.end());
    }
    EXPECT_EQ(storedBankCount(banks), 7);
}

// The banks' folder on a file system without locks (a preloaded library makes every lock fail with
// ENOLCK, as a home on a network file system mounted without them does): the editor says, in true words,
// that the folder cannot be locked (the message window's Copy gives the text; the messages kept for the
// editor meet the folder first), and "+" in the preset manager saves the new bank; the next session's "+"
// saves its bank too and says nothing more.
TEST_F(StoredFiles, AFolderWithoutLocksSavesTheBanksAndSaysSoOnce) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    fs::create_directories(localFolder());
    const std::string banks = localFolder() + "shared-banks";
    const std::vector<std::string> env = {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("cfg"),
                                          std::string("LD_PRELOAD=") + NO_LOCKS};
    const std::string told =
        "The folder '" + localFolder() +
        "' cannot be locked (no locks available), so the user banks and settings are saved "
        "there without a lock: when two programs change the user banks at the same moment, "
        "one of the changes may be lost.";
    // "+" opens the new bank's name editor (a window of its own), and Return keeps the name.
    const std::string add =
        "window editor\nclick 494 16\nwait 800\nwindow top\nclick 23 317\nwait 800\nexpect-windows 3\n"
        "key Return\nwait 300\n";
    std::ofstream(dir.file("first.txt")) << "wait 300\nexpect-windows 2\nwindow top\nclick -85 -22\n"
                                         << "expect-clipboard " << told << "\nclick -37 -22\nwait 300\n"
                                         << "expect-windows 1\n"
                                         << add;
    const TRun first = runWithDeadline({kHost, "editor", kBundle, "--script", dir.file("first.txt")}, env,
                                       dir.file("out.txt"), dir.file("err.txt"));
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_EQ(storedBankCount(banks), 1) << "saved without a lock";
    std::ofstream(dir.file("next.txt")) << "wait 300\nexpect-windows 1\n" << add;
    const TRun next = runWithDeadline({kHost, "editor", kBundle, "--script", dir.file("next.txt")}, env,
                                      dir.file("out.txt"), dir.file("err.txt"));
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_EQ(storedBankCount(banks), 2);
}

// The name of the first bank of a stored bank list (after the count: a length-prefixed text); empty when
// there is none.
std::string storedFirstBankName(const std::string& path) {
    const Bytes file = readBytes(path);
    if (file.size() < 12) return std::string();
    uLongf rawSize = uLongf(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24);
    Bytes raw(rawSize);
    if (uncompress(raw.data(), &rawSize, file.data() + 12, uLong(file.size() - 12)) != Z_OK || rawSize < 8)
        return std::string();
    const size_t length = raw[4] | raw[5] << 8 | raw[6] << 16 | size_t(raw[7]) << 24;
    if (length > rawSize - 8) return std::string();
    return std::string(raw.begin() + 8, raw.begin() + 8 + std::ptrdiff_t(length));
}

// A fresh home on a file system without locks: the first "+" in the preset manager is what finds the
// folder unlockable, while the new bank's name box opens. The message waits for the name: "nl" typed and
// Return name the bank, and only then does the message window open (over the editor and the manager).
TEST_F(StoredFiles, AMessageRaisedWhileANameIsTypedWaitsForTheName) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    const std::vector<std::string> env = {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("cfg"),
                                          std::string("LD_PRELOAD=") + NO_LOCKS};
    std::ofstream(dir.file("script.txt"))
        << "wait 300\nexpect-windows 1\nclick 494 16\nwait 800\nwindow top\n"
        << "click 23 317\nwait 800\nkey n\nkey l\nkey Return\nwait 300\n"
        << "expect-windows 3\n";
    const TRun run = runWithDeadline({kHost, "editor", kBundle, "--script", dir.file("script.txt")}, env,
                                     dir.file("out.txt"), dir.file("err.txt"));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(storedBankCount(localFolder() + "shared-banks"), 1);
    EXPECT_EQ(storedFirstBankName(localFolder() + "shared-banks"), "nl") << "the keys typed went to the name";
}

// A host state naming a user impulse that cannot be used (a sound file cut short, the first 20,000 of
// its 43,280 bytes): the editor opens with the error-message window beside it (the convolver's loader
// says what is wrong as the host's audio runs), and the file is left as it is.
TEST_F(StoredFiles, AStateNamingABrokenImpulseOpensWithTheMessage) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    fs::create_directories(localFolder());
    Bytes wave = {'R', 'I', 'F', 'F'};
    putLE32(wave, 43280 - 8);
    for (char c : std::string("WAVEfmt ")) wave.push_back(uint8_t(c));
    for (uint32_t v : {16u}) putLE32(wave, v);
    for (uint8_t b : {1, 0, 1, 0}) wave.push_back(b); // PCM, mono
    putLE32(wave, 44100);
    putLE32(wave, 88200);
    for (uint8_t b : {2, 0, 16, 0}) wave.push_back(b);
    for (char c : std::string("data")) wave.push_back(uint8_t(c));
    putLE32(wave, 43280 - 44);
    wave.resize(20000, 0x11);
    const std::string impulse = dir.file("cut.wav");
    writeBytes(impulse, wave);
    const TRun state =
        runWithDeadline({QELSTATE_EXE, dir.file("cut.state"), "plugin.modMain.modDarAruva.cab-index=0",
                         "plugin.modMain.modDarAruva.cab-filename:=" + impulse},
                        {"XDG_CONFIG_HOME=" + dir.file("cfg")}, dir.file("out.txt"), dir.file("err.txt"));
    ASSERT_EQ(state.exitCode, 0) << state.err;
    std::ofstream script(dir.file("script.txt"));
    script << "wait 300\nexpect-windows 2\n";
    script.close();
    const TRun run = runWithDeadline(
        {kHost, "editor", kBundle, "--state", dir.file("cut.state"), "--script", dir.file("script.txt")},
        {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("cfg")}, dir.file("out.txt"),
        dir.file("err.txt"));
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(readBytes(impulse), wave);
}

// A damaged default preset met by a process that shows no editor (a host's plug-in scan: vst3host info)
// is set aside there; the message reaches the next editor, in another process, once (its Copy gives the
// message). Also when another program held the folder's lock for the whole scan: the scan keeps the
// message in a file of its own, which the next process that has the lock gathers.
TEST_F(StoredFiles, AMessageOfAScanReachesTheNextEditorOnce) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "the folder locked by another program" : "the folder free");
        const Bytes damaged = freshDamagedDefaultPreset(11);
        const std::vector<std::string> env = {"DISPLAY=" + display.name(),
                                              "XDG_CONFIG_HOME=" + dir.file("cfg")};
        {
            std::optional<qel::test::FolderLockHolder> holder;
            if (locked) {
                ASSERT_TRUE(holder.emplace(localFolder()).held());
            }
            const TRun scan =
                runWithDeadline({kHost, "info", kBundle}, env, dir.file("out.txt"), dir.file("err.txt"));
            ASSERT_EQ(scan.exitCode, 0) << scan.err;
        }
        EXPECT_EQ(readBytes(localFolder() + "default-preset.damaged"), damaged);
        for (const int windows : {2, 1}) {
            SCOPED_TRACE(windows == 2 ? "the first editor" : "the next editor");
            std::ofstream script(dir.file("script.txt"));
            script << "wait 300\nexpect-windows " << windows << "\nwait 300\nexpect-windows " << windows
                   << "\n";
            if (windows == 2)
                script << "window top\nclick -85 -22\nexpect-clipboard it was moved to "
                          "'default-preset.damaged'\n";
            script.close();
            const TRun run = runWithDeadline({kHost, "editor", kBundle, "--script", dir.file("script.txt")},
                                             env, dir.file("out.txt"), dir.file("err.txt"));
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        }
    }
}

// Stored values that decode but cannot be used (a meter time that is no number or far beyond its range, a
// UI scale of 1e308, an oversampling level of 1.5): an instance made without an editor (a scan) sets each
// aside, byte for byte, and the next editor shows what was wrong.
TEST_F(StoredFiles, UnusableValuesAreSetAsideAndToldToTheNextEditor) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    fs::create_directories(localFolder());
    const std::string group = dir.file("cfg/Faldrin/Audio Plug-Ins/");
    const std::vector<std::pair<std::string, Bytes>> values = {
        {localFolder() + "release-time", storedText("nan")},
        {localFolder() + "integration-time", storedText("1e308")},
        {localFolder() + "ui-scale", storedText("1e308")},
        {group + "oversampling-level", storedText("1.5")},
    };
    for (const auto& [path, bytes] : values) writeBytes(path, bytes);
    const std::vector<std::string> env = {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("cfg")};
    const TRun scan =
        runWithDeadline({kHost, "info", kBundle}, env, dir.file("out.txt"), dir.file("err.txt"));
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    for (const auto& [path, bytes] : values) {
        EXPECT_FALSE(fs::exists(path)) << path;
        EXPECT_EQ(readBytes(path + ".damaged"), bytes) << path;
    }
    std::ofstream script(dir.file("script.txt"));
    script << "wait 300\nexpect-windows 2\n";
    script.close();
    const TRun run = runWithDeadline({kHost, "editor", kBundle, "--script", dir.file("script.txt")}, env,
                                     dir.file("out.txt"), dir.file("err.txt"));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// The folder of the banks locked by another program (flock, held here for up to 30 s): "+" in the preset
// manager comes back to the user interface and waits for the lock, and once its wait of a few seconds is
// over the user is told, while the lock is still held, in the message window beside the editor and the
// manager (its Copy gives the text that names this program); no bank is written meanwhile. That the user
// interface's thread is never held is counted, not timed: the host's main thread found the lock held no
// more often than one edit's first wait of a few frames, the frames' single attempts while it waits and
// the messages' single attempts allow (a library preloaded into the host counts them).
TEST_F(StoredFiles, AnEditWhileAnotherProgramHoldsTheLockWaitsAndIsToldWhileItIsStillHeld) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    fs::create_directories(localFolder());
    const std::string banks = localFolder() + "shared-banks";
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    const std::string told = "The banks are being saved by another window or program (program " + self +
                             ", process " + std::to_string(getpid()) +
                             "); try again in a moment. This change was not made.";
    std::ofstream(dir.file("script.txt"))
        << "wait 300\nclick 494 16\nwait 800\nexpect-windows 2\nwindow top\nclick 23 317\nexpect-windows 3\n"
        << "window top\nclick -85 -22\nexpect-clipboard " << told << "\n"; // the message window's Copy
    const int folder = open(localFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    const std::string counted = dir.file("busy-attempts.txt");
    const pid_t host = vst3test::spawnToFiles(
        {kHost, "editor", kBundle, "--script", dir.file("script.txt")},
        {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("cfg"),
         std::string("LD_PRELOAD=") + FLOCK_COUNTER, "QEL_FLOCK_COUNT_FILE=" + counted},
        dir.file("out.txt"), dir.file("err.txt"));
    ASSERT_GT(host, 0);
    // The lock is released once the host has ended, or after 30 s: the host must end first.
    const auto release = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    bool endedWhileLocked = false;
    while (std::chrono::steady_clock::now() < release) {
        if (waitpid(host, &status, WNOHANG) == host) {
            endedWhileLocked = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(fs::exists(banks)) << "nothing is written while another program holds the lock";
    close(folder);
    if (!endedWhileLocked) {
        kill(host, SIGKILL);
        waitpid(host, &status, 0);
    }
    const Bytes out = readBytes(dir.file("out.txt")), err = readBytes(dir.file("err.txt"));
    EXPECT_TRUE(endedWhileLocked) << "the edit waited for the lock";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << std::string(out.begin(), out.end()) << std::string(err.begin(), err.end());
    // One edit on the user interface's thread tries every 2 ms for at most 100 ms (51 attempts), then once
    // every 50 ms at most while it waits 5 s (101); each message kept or taken tries once. Waiting those
    // seconds on the thread would try thousands of times.
    const Bytes count = readBytes(counted);
    const int attempts = count.empty() ? -1 : std::atoi(std::string(count.begin(), count.end()).c_str());
    EXPECT_GE(attempts, 1) << "the edit met the held lock";
    EXPECT_LE(attempts, 180) << "the user interface's thread kept trying the held lock";
}

// A damaged default preset met by a render (a process without an editor), which is then killed with
// SIGKILL (as a host's scanner on its time-out does): the message was kept when it was raised, and the
// next editor shows it. Also when another program held the folder's lock from before the render until
// after its kill: the message waits in the render's own file, which the next editor gathers.
TEST_F(StoredFiles, AMessageOfAKilledRenderReachesTheNextEditor) {
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    // A short sound to render; the output is a FIFO nobody reads, so the render waits there, alive.
    Bytes wave = {'R', 'I', 'F', 'F'};
    putLE32(wave, 36 + 400);
    for (char c : std::string("WAVEfmt ")) wave.push_back(uint8_t(c));
    putLE32(wave, 16);
    for (uint8_t b : {1, 0, 2, 0}) wave.push_back(b); // PCM, stereo
    putLE32(wave, 44100);
    putLE32(wave, 44100 * 4);
    for (uint8_t b : {4, 0, 16, 0}) wave.push_back(b);
    for (char c : std::string("data")) wave.push_back(uint8_t(c));
    putLE32(wave, 400);
    wave.resize(wave.size() + 400, 0);
    writeBytes(dir.file("in.wav"), wave);
    const std::vector<std::string> env = {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("cfg")};
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "the folder locked by another program" : "the folder free");
        freshDamagedDefaultPreset(5);
        ASSERT_EQ(mkfifo(dir.file("out.wav").c_str(), 0644), 0);
        std::optional<qel::test::FolderLockHolder> holder;
        if (locked) {
            ASSERT_TRUE(holder.emplace(localFolder()).held());
        }
        const pid_t render =
            vst3test::spawnToFiles({kHost, "render", kBundle, dir.file("in.wav"), dir.file("out.wav")}, env,
                                   dir.file("rout.txt"), dir.file("rerr.txt"));
        ASSERT_GT(render, 0);
        // The render's own file while the folder is locked: "unshown-messages-<its id>-<random>".
        const std::string ownPrefix = "unshown-messages-" + std::to_string(render) + "-";
        const auto keptFile = [&] {
            if (!locked) return localFolder() + "unshown-messages";
            for (const auto& entry : fs::directory_iterator(localFolder()))
                if (entry.path().filename().string().rfind(ownPrefix, 0) == 0) return entry.path().string();
            return std::string();
        };
        std::string kept = keptFile();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangSeconds);
        while (!(!kept.empty() && fs::exists(kept) && fs::file_size(kept) > 12) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kept = keptFile();
        }
        int status = 0;
        EXPECT_EQ(waitpid(render, &status, WNOHANG), 0) << "the render still runs";
        kill(render, SIGKILL);
        waitpid(render, &status, 0);
        if (holder) {
            EXPECT_TRUE(holder->release());
        }
        ASSERT_TRUE(fs::exists(kept)) << "the message is kept while its process runs";
        fs::remove(dir.file("out.wav"));
        std::ofstream(dir.file("script.txt"))
            << "wait 300\nexpect-windows 2\nwindow top\nclick -85 -22\n"
            << "expect-clipboard it was moved to 'default-preset.damaged'\n"; // the message window's Copy
        const TRun run = runWithDeadline({kHost, "editor", kBundle, "--script", dir.file("script.txt")}, env,
                                         dir.file("out.txt"), dir.file("err.txt"));
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(!locked || !fs::exists(kept)) << "the render's own file was gathered";
    }
}

} // namespace
} // namespace qel::stored_files_test
