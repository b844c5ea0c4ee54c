// The bundle meeting a hostile or unlucky user's configuration folder: for every item the product reads
// when an instance and its editor come up, each way the item can be wrong (a FIFO, a folder, a link to
// /dev/zero, a file over its size limit, a damaged file) and a read-only or full folder holding it.
// vst3host editor runs on a private Xvfb with XDG_CONFIG_HOME at a folder of the row's own; a run that
// does not end in time is killed (a plain open of a FIFO waits for ever).
#include "Support/OutsideTool.h"
#include "Support/VirtualDisplay.h"
#include "subprocess.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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

using Bytes = std::vector<uint8_t>;

void putLE32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// One stored item as the product writes it: type, raw size, Adler-32 of the raw-size bytes, then the
// raw bytes as one zlib stream.
Bytes storedBlock(const char type[4], const Bytes& raw) {
    Bytes out(type, type + 4);
    putLE32(out, uint32_t(raw.size()));
    const uint32_t check = uint32_t(adler32(adler32(0, nullptr, 0), out.data() + 4, 4));
    putLE32(out, check);
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6), Z_OK);
    out.insert(out.end(), packed.begin(), packed.begin() + long(packedSize));
    return out;
}

// A "dstr" item holding text.
Bytes storedText(const std::string& text) {
    Bytes raw;
    putLE32(raw, uint32_t(text.size()));
    raw.insert(raw.end(), text.begin(), text.end());
    return storedBlock("dstr", raw);
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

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

} // namespace
} // namespace qel::stored_files_test
