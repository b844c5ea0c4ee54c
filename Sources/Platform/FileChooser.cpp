/*
 * Answers file dialog requests from a queue of prepared results or by running zenity or kdialog,
 * and picks the back end the program uses. A request becomes an argument vector, the child's
 * output and exit status become a result, and done gets it from a callback on the run loop. Where
 * an answer or a start failure is posted to the loop, a shared alive flag lets the posted task
 * notice that its chooser has gone. fileChooser() prefers an installed chooser, then tries the
 * portal, zenity and kdialog, and keeps the first that can be made.
 */
#include "Platform/FileChooser.h"

#include "Platform/Process.h"
#include "Platform/Window.h"

#include <algorithm>

namespace plat {

// --- Scripted ---------------------------------------------------------------------------------------

ScriptedFileChooser::ScriptedFileChooser(RunLoop& loop) : loop_(loop) {}

// Answers already posted hold their own reference to the flag, so they can still read it after
// this object is gone, and then drop done.
ScriptedFileChooser::~ScriptedFileChooser() {
    *alive_ = false;
}

void ScriptedFileChooser::queueAnswer(std::vector<std::string> paths) {
    FileChooserResult result;
    result.cancelled = false;
    result.paths = std::move(paths);
    answers_.push_back(std::move(result));
}

void ScriptedFileChooser::queueCancel() {
    // A default result is a cancel: cancelled is true, with no paths and no error.
    answers_.push_back(FileChooserResult{});
}

void ScriptedFileChooser::choose(const FileChooserRequest& request, Done done) {
    requests_.push_back(request);
    FileChooserResult answer;
    // The answer is taken now, not when the posted task runs, so one queued after this call serves
    // the next request. With an empty queue the default result stays, a cancel.
    if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
    }
    loop_.post([alive = alive_, answer = std::move(answer), done = std::move(done)] {
        if (*alive && done) done(answer);
    });
}

// --- Dialog programs ----------------------------------------------------------------------------------

namespace {

// A text without the characters that separate fields in a program's filter syntax.
std::string withoutSeparators(std::string text) {
    // Spaces take the place of separators, so a description such as "A|B" cannot open a second
    // field or a second filter line.
    for (char& c : text)
        if (c == '|' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// The path a dialog starts at: the folder (and, saving, the suggested name in it).
std::string startPath(const FileChooserRequest& request) {
    // The added slash marks the folder as a folder: "/home/a" becomes "/home/a/", and saving
    // "b.txt" there gives "/home/a/b.txt". Without a folder, a save starts at the bare name; other
    // modes get an empty path.
    std::string path = request.folder;
    if (!path.empty() && path.back() != '/') path += '/';
    if (request.mode == FileChooserRequest::Mode::Save) path += request.fileName;
    return path;
}

// Empty lines are dropped and a last line without a newline counts: "/a\n\n/b" gives "/a" and
// "/b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// One class serves both programs; they differ only in the name and in the function that builds the
// arguments. Several dialogs may be open at once, each kept in children_ under its own id.
class ProgramChooser : public FileChooser {
public:
    using Arguments = std::vector<std::string> (*)(const FileChooserRequest&);
    ProgramChooser(RunLoop& loop, std::string program, Arguments arguments)
        : loop_(loop), program_(std::move(program)), arguments_(arguments) {}
    ~ProgramChooser() override { *alive_ = false; }
    std::string name() const override { return program_; }

    void choose(const FileChooserRequest& request, Done done) override {
        const uint64_t id = nextId_++;
        std::string error;
        // Worked out here because the request is only a reference and may be gone when the program
        // exits.
        const bool several = request.mode == FileChooserRequest::Mode::Open && request.multiple;
        auto child = ChildProcess::start(
            loop_, arguments_(request), {true},
            [this, id, several, done](const ProcessExit& exit) {
                FileChooserResult result;
                // Status 0 with no path counts as a cancel. Status 1 keeps the default result, a
                // cancel without an error; other statuses also leave cancelled true but say why in
                // error.
                if (exit.exitCode == 0) {
                    result.paths = splitLines(exit.output);
                    if (!several && result.paths.size() > 1) result.paths.resize(1);
                    result.cancelled = result.paths.empty();
                } else if (exit.exitCode != 1) {
                    result.error =
                        program_ + (exit.signal ? " ended by signal " + std::to_string(exit.signal)
                                                : " ended with status " + std::to_string(exit.exitCode));
                }
                // Forget the process first: done may start the next dialog.
                auto it =
                    std::find_if(children_.begin(), children_.end(), [id](auto& c) { return c.first == id; });
                if (it != children_.end()) children_.erase(it);
                if (done) done(result);
            },
            &error);
        if (child) {
            children_.emplace_back(id, std::move(child));
            return;
        }
        // The program did not start, so the exit handler will not report it. The failure is
        // posted, which keeps done from running inside choose().
        FileChooserResult failed;
        failed.error = error;
        loop_.post([alive = alive_, failed, done] {
            if (*alive && done) done(failed);
        });
    }

private:
    RunLoop& loop_;
    std::string program_;
    Arguments arguments_;
    uint64_t nextId_ = 1;
    std::vector<std::pair<uint64_t, std::unique_ptr<ChildProcess>>> children_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

std::vector<std::string> zenityArguments(const FileChooserRequest& request) {
    using Mode = FileChooserRequest::Mode;
    std::vector<std::string> args = {"zenity", "--file-selection"};
    if (!request.title.empty()) args.push_back("--title=" + request.title);
    if (request.mode == Mode::Save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (request.mode == Mode::Folder) args.push_back("--directory");
    if (request.mode == Mode::Open && request.multiple) {
        args.push_back("--multiple");
        // One path per line, the form splitLines() reads back.
        args.push_back("--separator=\n");
    }
    const std::string start = startPath(request);
    if (!start.empty()) args.push_back("--filename=" + start);
    if (request.mode != Mode::Folder)
        for (const auto& [description, extension] : request.filters)
            args.push_back("--file-filter=" + withoutSeparators(description) + " | *." +
                           withoutSeparators(extension));
    if (request.parentWindow) args.push_back("--attach=" + std::to_string(request.parentWindow));
    return args;
}

// Here the start path and the filter are separate arguments after the mode option, so their order
// matters. A filter line puts the pattern first, "*.txt|Text", the reverse of zenity's order.
std::vector<std::string> kdialogArguments(const FileChooserRequest& request) {
    using Mode = FileChooserRequest::Mode;
    std::vector<std::string> args = {"kdialog"};
    if (!request.title.empty()) args.insert(args.end(), {"--title", request.title});
    if (request.parentWindow) args.insert(args.end(), {"--attach", std::to_string(request.parentWindow)});
    std::string start = startPath(request);
    // The start path needs a value to hold its place before the filter.
    if (start.empty()) start = ".";
    // A start that looks like an option would be read as one.
    if (start[0] == '-') start = "./" + start;
    std::string filter;
    for (const auto& [description, extension] : request.filters) {
        if (!filter.empty()) filter += '\n';
        filter += "*." + withoutSeparators(extension) + "|" + withoutSeparators(description);
    }
    switch (request.mode) {
    case Mode::Open:
        args.insert(args.end(), {"--getopenfilename", start, filter});
        if (request.multiple) args.insert(args.end(), {"--multiple", "--separate-output"});
        break;
    case Mode::Save:
        args.insert(args.end(), {"--getsavefilename", start, filter});
        break;
    case Mode::Folder:
        args.insert(args.end(), {"--getexistingdirectory", start});
        break;
    }
    return args;
}

std::unique_ptr<FileChooser> makeZenityChooser(RunLoop& loop) {
    if (findProgram("zenity").empty()) return nullptr;
    return std::make_unique<ProgramChooser>(loop, "zenity", zenityArguments);
}

std::unique_ptr<FileChooser> makeKdialogChooser(RunLoop& loop) {
    if (findProgram("kdialog").empty()) return nullptr;
    return std::make_unique<ProgramChooser>(loop, "kdialog", kdialogArguments);
}

// --- Choice -------------------------------------------------------------------------------------------

namespace {
// Not owned: whoever installs a chooser keeps it alive until it is replaced.
FileChooser* installedChooser = nullptr;
std::unique_ptr<FileChooser> automaticChooser;
} // namespace

FileChooser* fileChooser() {
    if (installedChooser) return installedChooser;
    // Back ends are tried only while none has been made, so after a complete failure the next call
    // tries them again. The portal's error text is dropped, since another back end may still
    // serve.
    if (!automaticChooser) {
        RunLoop& loop = uiRunLoop();
        std::string error;
        automaticChooser = makePortalChooser(loop, &error);
        if (!automaticChooser) automaticChooser = makeZenityChooser(loop);
        if (!automaticChooser) automaticChooser = makeKdialogChooser(loop);
    }
    return automaticChooser.get();
}

// Returns null when the automatic choice was in force, so passing the returned value back restores
// the earlier state either way.
FileChooser* setFileChooser(FileChooser* chooser) {
    FileChooser* previous = installedChooser;
    installedChooser = chooser;
    return previous;
}

} // namespace plat
