// plat::FileChooser: the desktop's open, save and choose-folder dialogs, asynchronous on a run loop.
//
// choose() starts a dialog and returns at once; the answer comes later on the loop's thread, never
// inside choose(). Back ends, the first available serving (fileChooser()):
// - the desktop portal org.freedesktop.portal.FileChooser on the session bus (sd-bus; the bus is
//   watched by the loop);
// - zenity, then kdialog, started with an argument vector (never a shell) and reaped on the loop; exit
//   status 1 is a cancel;
// - ScriptedFileChooser for tests: queued answers, recorded requests.
// Paths, names and descriptions are UTF-8 both ways.
//
// Threads: the loop's thread only.
// Library: platform.
#pragma once

#include "Platform/RunLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct FileChooserRequest {
    enum class Mode : uint8_t { Open, Save, Folder };
    Mode mode = Mode::Open;
    bool multiple = false; // Open: several files may be chosen
    std::string title;     // the dialog's title; empty: the back end's own
    std::string folder;    // absolute folder to start in; empty: the back end's choice
    std::string fileName;  // Save: the suggested name
    // Filters, in order: (description, extension without "."), offered as "*.<extension>".
    std::vector<std::pair<std::string, std::string>> filters;
    uint64_t parentWindow = 0; // the X window the dialog belongs to, or 0
    bool operator==(const FileChooserRequest&) const = default;
};

struct FileChooserResult {
    bool cancelled = true;
    std::vector<std::string> paths; // absolute paths, in the order chosen
    std::string error;              // why the dialog could not run (then cancelled)
};

class FileChooser {
public:
    using Done = std::function<void(const FileChooserResult&)>;
    virtual ~FileChooser() = default;
    // The back end's name, for messages ("portal", "zenity", ...).
    virtual std::string name() const = 0;
    // Starts a dialog; done runs once, later, on the loop's thread (not when the chooser goes first).
    virtual void choose(const FileChooserRequest& request, Done done) = 0;
};

// For tests: records every request and answers each, on a later pass, with the next queued result
// (none queued: a cancel).
class ScriptedFileChooser : public FileChooser {
public:
    explicit ScriptedFileChooser(RunLoop& loop);
    ~ScriptedFileChooser() override;
    std::string name() const override { return "scripted"; }
    void choose(const FileChooserRequest& request, Done done) override;

    void queueAnswer(std::vector<std::string> paths);
    void queueCancel();
    const std::vector<FileChooserRequest>& requests() const { return requests_; }

private:
    RunLoop& loop_;
    std::deque<FileChooserResult> answers_;
    std::vector<FileChooserRequest> requests_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A chooser running a dialog program (zenity or kdialog) found on PATH; null when it is not there.
std::unique_ptr<FileChooser> makeZenityChooser(RunLoop& loop);
std::unique_ptr<FileChooser> makeKdialogChooser(RunLoop& loop);
// The portal chooser on the session bus; null (with *error set) when there is no bus or no portal.
std::unique_ptr<FileChooser> makePortalChooser(RunLoop& loop, std::string* error);

// The arguments a dialog program gets for a request (argv[0] included), for tests and messages.
std::vector<std::string> zenityArguments(const FileChooserRequest& request);
std::vector<std::string> kdialogArguments(const FileChooserRequest& request);

// The installed chooser, else the first available back end on uiRunLoop() (made on first use and
// kept); null when there is none.
FileChooser* fileChooser();
// Installs chooser (null: back to the automatic choice) and returns the one it replaces.
FileChooser* setFileChooser(FileChooser* chooser);

// What to install when no chooser is available.
inline constexpr char kNoFileChooserMessage[] =
    "No file dialog is available: install xdg-desktop-portal (with a desktop back end), zenity or kdialog.";

} // namespace plat
