// The file chooser's real back ends: a fake zenity on a temporary PATH records its arguments (each
// arrives whole, nothing runs through a shell) and answers; kdialog's arguments; the desktop portal on a
// private message bus with a fake portal that records the options it is sent and answers with URIs.
#include "Platform/FileChooser.h"

#include "Support/OutsideTool.h"
#include "Support/ReportingDaemon.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <systemd/sd-bus.h>
#include <thread>

extern char** environ;

namespace {

using plat::FileChooserRequest;
using plat::FileChooserResult;
using Mode = FileChooserRequest::Mode;

// Sets an environment variable while it lives.
class EnvOverride {
public:
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. The name is kept as a bare pointer, so it must outlive the object; the tests pass
    // literals.
    EnvOverride(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvOverride() {
        // A variable that did not exist is removed again rather than left empty, since programs
        // can tell the two apart.
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Runs the loop on the calling thread until done() holds, or returns false after about 10 seconds
// so that a lost answer fails the test instead of hanging it.
template <class Done> bool pumpUntil(plat::RunLoop& loop, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{loop.fileDescriptor(), POLLIN, 0};
        // The 20 ms limit lets done() and the deadline be checked again even when the descriptor
        // stays silent.
        poll(&p, 1, 20);
        loop.runPending();
    }
    return true;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fake dialog program: records its arguments (one a line) and prints the answer file, exiting with
// the status in the code file. Only shell built-ins: PATH holds nothing else.
class FakeProgram {
public:
    // The script empties and rewrites "args" on each run, copies "answer" to its output, then
    // exits with the number in "code". The paths stand in single quotes, so the folder's own path
    // must not contain one.
    FakeProgram(const qel::test::TempDir& dir, const char* name) : dir_(dir) {
        const std::string script =
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.file("args") +
            "'\nwhile IFS= read -r line; do printf '%s\\n' \"$line\"; done < '" + dir.file("answer") +
            "'\nread code < '" + dir.file("code") + "'\nexit $code\n";
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before it can be run.
        std::ofstream(dir.file(name)) << script;
        chmod(dir.file(name).c_str(), 0755);
        // Puts both files in place, so a run before the first explicit answer acts as a dialog
        // that printed nothing and ended with status 1.
        answer("", 1);
    }
    // Call this before choose, as the script reads the files while it runs. The text must end in a
    // newline, because the script's read loop drops an unfinished last line.
    void answer(const std::string& text, int code) {
        std::ofstream(dir_.file("answer")) << text;
        std::ofstream(dir_.file("code")) << code << "\n";
    }
    // Holds the arguments of the latest run. An argument that contains a newline spreads over
    // several lines here.
    std::string arguments() const { return readFile(dir_.file("args")); }

private:
    const qel::test::TempDir& dir_;
};

// Starts at 1 because the program name in args[0] is not part of the script's "$@".
std::string lines(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 1; i < args.size(); ++i) out += args[i] + "\n";
    return out;
}

// Each case sets the answer files, calls choose and pumps the loop until the callback has stored a
// result. The same chooser serves four dialogs in turn: a save, a multiple open, a cancelled one
// and a failed one.
TEST(FileChooserPrograms, ZenityGetsWholeArgumentsAndItsAnswersAreRead) {
    qel::test::TempDir dir("zenity");
    FakeProgram zenity(dir, "zenity");
    // PATH becomes the temporary folder alone, so the fake zenity is found and kdialog is not,
    // which the check on makeKdialogChooser relies on. Being declared after the folder, the
    // override is undone before the folder goes away.
    EnvOverride path("PATH", dir.path());
    plat::RunLoop loop;
    loop.bindToCurrentThread();
    auto chooser = plat::makeZenityChooser(loop);
    ASSERT_TRUE(chooser);
    EXPECT_FALSE(plat::makeKdialogChooser(loop));

    FileChooserRequest save;
    save.mode = Mode::Save;
    save.folder = dir.path();
    // A command substitution, a semicolon and a quote: had a shell parsed the name, the recorded
    // argument would differ from the expected one.
    save.fileName = "$(touch x);\"q";
    // In a zenity filter the bar separates the name from its patterns, so the one in this name
    // must come out as a space. With the spaces around it, that makes three in the expected
    // argument.
    save.filters = {{"Compressed | bank files", "cbf"}};
    save.parentWindow = 0x2a;
    std::optional<FileChooserResult> result;
    zenity.answer(dir.file("chosen.cbf") + "\n", 0);
    chooser->choose(save, [&](const FileChooserResult& r) { result = r; });
    // The answer has to come later through the loop, so a caller may finish its own work after
    // choose returns.
    EXPECT_FALSE(result) << "answered inside choose";
    ASSERT_TRUE(pumpUntil(loop, [&] { return result.has_value(); }));
    EXPECT_FALSE(result->cancelled);
    EXPECT_EQ(result->paths, std::vector<std::string>{dir.file("chosen.cbf")});
    const std::vector<std::string> expected = {"zenity",
                                               "--file-selection",
                                               "--save",
                                               "--confirm-overwrite",
                                               "--filename=" + dir.path() + "/$(touch x);\"q",
                                               "--file-filter=Compressed   bank files | *.cbf",
                                               "--attach=42"};
    // Checks the list as built, then what the started process really received; the second check
    // would show an argument split or changed on the way.
    EXPECT_EQ(plat::zenityArguments(save), expected);
    EXPECT_EQ(zenity.arguments(), lines(expected));
    struct stat st {};
    EXPECT_NE(stat(dir.file("x").c_str(), &st), 0) << "a shell ran the name";

    FileChooserRequest open;
    open.multiple = true;
    // Without the reset, pumpUntil would return at once with the result of the dialog before.
    result.reset();
    // One path has a space and the other a two-byte UTF-8 letter. Paths are split at newlines
    // only, so both must arrive unchanged.
    zenity.answer("/data/a b.cbf\n/data/\xc3\xa9.cbf\n", 0);
    chooser->choose(open, [&](const FileChooserResult& r) { result = r; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return result.has_value(); }));
    EXPECT_EQ(result->paths, (std::vector<std::string>{"/data/a b.cbf", "/data/\xc3\xa9.cbf"}));
    // The separator argument itself ends in a newline and the script prints another after it,
    // hence the two at the end.
    EXPECT_EQ(zenity.arguments(), "--file-selection\n--multiple\n--separator=\n\n");

    result.reset();
    // Status 1 means the user cancelled and must leave the error text empty. Another status, such
    // as 5 below, also counts as cancelled but has to be reported in the error.
    zenity.answer("", 1);
    chooser->choose(open, [&](const FileChooserResult& r) { result = r; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return result.has_value(); }));
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(result->error, "");

    result.reset();
    zenity.answer("", 5);
    chooser->choose(open, [&](const FileChooserResult& r) { result = r; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return result.has_value(); }));
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(result->error, "zenity ended with status 5");
}

// Compares argument lists without starting a program, so kdialog need not be installed.
TEST(FileChooserPrograms, KdialogArguments) {
    FileChooserRequest save;
    save.mode = Mode::Save;
    save.fileName = "-h"; // no folder: the name alone would read as an option
    // kdialog takes the patterns before the name, the reverse of zenity, with a newline between
    // filters.
    save.filters = {{"Banks", "cbf"}, {"Presets", "cpf"}};
    EXPECT_EQ(plat::kdialogArguments(save), (std::vector<std::string>{"kdialog", "--getsavefilename", "./-h",
                                                                      "*.cbf|Banks\n*.cpf|Presets"}));
    FileChooserRequest folder;
    folder.mode = Mode::Folder;
    // The expected folder gains a closing slash, and the window number is written in decimal.
    folder.folder = "/data";
    folder.parentWindow = 7;
    EXPECT_EQ(plat::kdialogArguments(folder),
              (std::vector<std::string>{"kdialog", "--attach", "7", "--getexistingdirectory", "/data/"}));
    // With neither folder nor filters, "." and an empty string hold the two positional places, so
    // that the options after them are not taken for either.
    FileChooserRequest several;
    several.multiple = true;
    EXPECT_EQ(plat::kdialogArguments(several),
              (std::vector<std::string>{"kdialog", "--getopenfilename", ".", "", "--multiple",
                                        "--separate-output"}));
}

// A private session bus: dbus-daemon with a configuration of its own (no service directories, so no
// real portal is started on demand), its address read from a pipe; stopped with the object.
class PrivateBus {
public:
    PrivateBus() {
        // The policy lets any connection own any name, which FakePortal needs to claim the
        // portal's. The stream closes at the end of the statement, so the daemon finds a complete
        // file.
        std::ofstream(dir_.file("bus.conf"))
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << dir_.path()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        // The daemon stays in the foreground as the process that was started, and writes its
        // address to the report descriptor, from which address() gets it.
        bus_ = std::make_unique<qel::test::ReportingDaemon>(std::vector<std::string>{
            "dbus-daemon", "--config-file=" + dir_.file("bus.conf"), "--nofork",
            "--print-address=" + std::to_string(qel::test::ReportingDaemon::kReportFd)});
    }
    // An empty address is taken by the tests to mean that the daemon did not start, and they skip.
    const std::string& address() const { return bus_->report(); }

private:
    // Declared before bus_, so the folder with the configuration and the socket outlives the
    // daemon.
    qel::test::TempDir dir_{"private-bus"};
    std::unique_ptr<qel::test::ReportingDaemon> bus_;
};

// The portal's side, on a thread of its own: records the options of each call as text and answers
// with the set response and URIs.
class FakePortal {
public:
    // Connects, publishes the object and claims the name on the caller's thread, and only then
    // starts the thread that serves calls. If the connection cannot be started it returns early,
    // with ok() false and no thread. From the thread's start until the destructor has joined it,
    // bus_ is used by that thread alone, as an sd-bus connection must not be shared between
    // threads.
    explicit FakePortal(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        if (sd_bus_start(bus_) < 0) return;
        // Static because sd-bus keeps a pointer to the table rather than a copy. Both methods
        // share one handler, which tells them apart by the message's member name.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", &FakePortal::onCall, 0),
            SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", &FakePortal::onCall, 0),
            SD_BUS_PROPERTY("version", "u", &FakePortal::onVersion, 0, 0),
            SD_BUS_VTABLE_END,
        };
        // Passes this as user data, which onCall gets back as self. The object is added before the
        // name is requested, so whoever sees the name finds the object there.
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.FileChooser", vtable, this);
        ok_ = sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) >= 0;
        thread_ = std::thread([this] {
            while (!stop_) {
                // A positive result means something was handled and more may be queued, so it
                // tries again at once. Otherwise it waits at most 50 ms, which bounds how long the
                // destructor waits for stop_ to be noticed.
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    // The thread must have ended before the connection is closed under it. The joinable test
    // covers a constructor that returned early.
    ~FakePortal() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    // Set this before choose. The answer stays in force for later calls until it is replaced.
    void respond(uint32_t response, std::vector<std::string> uris) {
        std::lock_guard lock(mutex_);
        response_ = response;
        uris_ = std::move(uris);
    }
    // Returns a copy made under the lock, since the bus thread may be adding a call at the same
    // time.
    std::vector<std::map<std::string, std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static int onVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                         sd_bus_error*) {
        return sd_bus_message_append(reply, "u", 3u);
    }
    // Runs on the bus thread. It reads the arguments in wire order, flattens each option to text
    // in a map, records the call, replies with the request handle and then sends the Response
    // signal on that handle. The real portal answers in the same two steps, so the chooser has to
    // wait for the signal rather than for the reply.
    static int onCall(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* portal = static_cast<FakePortal*>(self);
        std::map<std::string, std::string> call;
        call["method"] = sd_bus_message_get_member(m);
        const char *parent = nullptr, *title = nullptr;
        sd_bus_message_read(m, "ss", &parent, &title);
        call["parent"] = parent;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        // Returns 0 once the array has no more entries, which ends the loop.
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            const char* type = nullptr;
            // For a variant, the contents reported are the signature of the value inside, which
            // picks the branch below and is needed to enter it.
            sd_bus_message_peek_type(m, nullptr, &type);
            std::string value;
            sd_bus_message_enter_container(m, 'v', type);
            if (std::strcmp(type, "s") == 0) {
                const char* s = nullptr;
                sd_bus_message_read(m, "s", &s);
                value = s;
            } else if (std::strcmp(type, "b") == 0) {
                int b = 0;
                sd_bus_message_read(m, "b", &b);
                value = b ? "true" : "false";
            } else if (std::strcmp(type, "ay") == 0) {
                const void* bytes = nullptr;
                size_t size = 0;
                sd_bus_message_read_array(m, 'y', &bytes, &size);
                // Assigned with its size, so that a closing zero byte is kept; the test expects
                // one after the folder path.
                value.assign(static_cast<const char*>(bytes), size);
            } else if (std::strcmp(type, "a(sa(us))") == 0) {
                // Filters become name, colon, then "kind,pattern;" for each pattern, so one filter
                // reads "Compressed bank files:0,*.cbf;".
                sd_bus_message_enter_container(m, 'a', "(sa(us))");
                while (sd_bus_message_enter_container(m, 'r', "sa(us)") > 0) {
                    const char* name = nullptr;
                    sd_bus_message_read(m, "s", &name);
                    value += std::string(name) + ":";
                    sd_bus_message_enter_container(m, 'a', "(us)");
                    uint32_t kind = 0;
                    const char* pattern = nullptr;
                    while (sd_bus_message_read(m, "(us)", &kind, &pattern) > 0)
                        value += std::to_string(kind) + "," + pattern + ";";
                    // Leaves the pattern array, then the filter's struct.
                    sd_bus_message_exit_container(m);
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
            } else {
                // A value of another type is noted by its signature and skipped, because a
                // container can be left only after its contents have been read.
                value = std::string("<") + type + ">";
                sd_bus_message_skip(m, type);
            }
            // Leaves the variant, then the dictionary entry.
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
            call[key] = value;
        }
        // The handle follows the portal's rule, by which a client can work it out before calling:
        // a sender ":1.5" gives "1_5", then comes the token from the options. A missing token
        // would add an empty entry to the map, which the test's check of handle_token catches.
        std::string sender = sd_bus_message_get_sender(m);
        sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.') c = '_';
        const std::string handle =
            "/org/freedesktop/portal/desktop/request/" + sender + "/" + call["handle_token"];
        uint32_t response;
        std::vector<std::string> uris;
        {
            // The call is recorded before the reply goes out, so a test that has its result also
            // finds the call in calls(). The lock is released before anything is sent.
            std::lock_guard lock(portal->mutex_);
            portal->calls_.push_back(call);
            response = portal->response_;
            uris = portal->uris_;
        }
        sd_bus_reply_method_return(m, "o", handle.c_str());
        sd_bus_message* signal = nullptr;
        // The body is the response code and a dictionary with the single entry "uris". Its value
        // is nested four deep (array, entry, variant, string array), hence the four closing calls
        // after the loop.
        sd_bus_message_new_signal(portal->bus_, &signal, handle.c_str(), "org.freedesktop.portal.Request",
                                  "Response");
        sd_bus_message_append(signal, "u", response);
        sd_bus_message_open_container(signal, 'a', "{sv}");
        sd_bus_message_open_container(signal, 'e', "sv");
        sd_bus_message_append(signal, "s", "uris");
        sd_bus_message_open_container(signal, 'v', "as");
        sd_bus_message_open_container(signal, 'a', "s");
        for (const std::string& uri : uris) sd_bus_message_append(signal, "s", uri.c_str());
        sd_bus_message_close_container(signal);
        sd_bus_message_close_container(signal);
        sd_bus_message_close_container(signal);
        sd_bus_message_close_container(signal);
        sd_bus_send(portal->bus_, signal, nullptr);
        sd_bus_message_unref(signal);
        // A positive value tells sd-bus that the call has been handled.
        return 1;
    }

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    // Atomic because the destructor sets it while the bus thread reads it. ok_ needs no such care,
    // being written before that thread starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards the three members below, which the test's thread and the bus thread both use.
    std::mutex mutex_;
    uint32_t response_ = 0;
    std::vector<std::string> uris_;
    std::vector<std::map<std::string, std::string>> calls_;
};

// Sends an open, a save and a folder request through one chooser and checks both directions: the
// options that reached the portal and the paths made from its URIs. Locals are destroyed in
// reverse order, so the chooser goes first, then the fake portal, and the bus last.
TEST(FileChooserPortal, OptionsAsSentAndUrisAsPaths) {
    PrivateBus bus;
    if (bus.address().empty()) QEL_SKIP_WITHOUT_TOOL("dbus-daemon did not start");
    FakePortal portal(bus.address());
    ASSERT_TRUE(portal.ok());
    // Must come before makePortalChooser, so that the chooser meets the private bus and not the
    // user's own session.
    EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    plat::RunLoop loop;
    loop.bindToCurrentThread();
    std::string error;
    auto chooser = plat::makePortalChooser(loop, &error);
    ASSERT_TRUE(chooser) << error;

    FileChooserRequest open;
    open.multiple = true;
    open.folder = "/data/x y";
    open.filters = {{"Compressed bank files", "cbf"}};
    open.parentWindow = 0x3e00004;
    // %20 must become a space and %C3%A9 the two bytes of one letter. The https URI names no local
    // file and has to be left out, so one path remains.
    portal.respond(0, {"file:///data/x%20y/%C3%A9.cbf", "https://e.com/not-a-file"});
    std::optional<FileChooserResult> result;
    chooser->choose(open, [&](const FileChooserResult& r) { result = r; });
    EXPECT_FALSE(result);
    ASSERT_TRUE(pumpUntil(loop, [&] { return result.has_value(); }));
    EXPECT_FALSE(result->cancelled);
    EXPECT_EQ(result->paths, std::vector<std::string>{"/data/x y/\xc3\xa9.cbf"});
    auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["method"], "OpenFile");
    // The window is given in hexadecimal without a 0x prefix, unlike zenity's decimal --attach.
    EXPECT_EQ(calls[0]["parent"], "x11:3e00004");
    EXPECT_EQ(calls[0]["multiple"], "true");
    EXPECT_EQ(calls[0]["current_folder"], std::string("/data/x y") + '\0');
    EXPECT_EQ(calls[0]["filters"], "Compressed bank files:0,*.cbf;");
    EXPECT_FALSE(calls[0]["handle_token"].empty());

    FileChooserRequest save;
    save.mode = Mode::Save;
    save.fileName = "\xc3\xa9t\xc3\xa9";
    // Response 1 is the portal's code for a dialog the user cancelled; 0 means success.
    portal.respond(1, {});
    result.reset();
    chooser->choose(save, [&](const FileChooserResult& r) { result = r; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return result.has_value(); }));
    EXPECT_TRUE(result->cancelled);
    calls = portal.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["method"], "SaveFile");
    EXPECT_EQ(calls[1]["current_name"], "\xc3\xa9t\xc3\xa9");
    // count is used because operator[] would add the key, and would not show whether the option
    // was sent.
    EXPECT_EQ(calls[1].count("multiple"), 0u);
    EXPECT_EQ(calls[1]["parent"], "");

    FileChooserRequest folder;
    folder.mode = Mode::Folder;
    portal.respond(0, {"file:///data/impulses"});
    result.reset();
    chooser->choose(folder, [&](const FileChooserResult& r) { result = r; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return result.has_value(); }));
    EXPECT_EQ(result->paths, std::vector<std::string>{"/data/impulses"});
    // The folder request is the third call, hence index 2. It is recognised by its "directory"
    // option.
    EXPECT_EQ(portal.calls()[2]["directory"], "true");
}

// The bus runs but nobody owns the portal's name, and without service directories the daemon
// cannot start an owner. The factory has to return nothing and say why, instead of handing out a
// chooser that never answers.
TEST(FileChooserPortal, NoPortalOnTheBusMeansNoChooser) {
    PrivateBus bus;
    if (bus.address().empty()) QEL_SKIP_WITHOUT_TOOL("dbus-daemon did not start");
    EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    plat::RunLoop loop;
    std::string error;
    EXPECT_FALSE(plat::makePortalChooser(loop, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
