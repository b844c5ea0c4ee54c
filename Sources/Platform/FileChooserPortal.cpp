// The portal back end of plat::FileChooser: org.freedesktop.portal.FileChooser on the session bus,
// spoken through sd-bus. Built only when libsystemd is there; else makePortalChooser says so.
#include "Platform/FileChooser.h"
#include "Platform/Files.h"

#if QEL_HAVE_SDBUS

#include <sys/epoll.h>

#include <cstring>
#include <map>
#include <random>
#include <systemd/sd-bus.h>

namespace plat {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
// Also the start of the path of each request object, see expectedHandle().
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// Folders can be chosen from this version of the interface on.
constexpr uint32_t kFolderVersion = 3;
// How long the start-up question to the portal may take, in microseconds.
constexpr uint64_t kProbeTimeoutUs = 5'000'000;

// Returns -1 for a character that is no hex digit, which pathOfUri() takes as a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a "file://" URI, percent-decoded; empty for other URIs and broken escapes.
std::string pathOfUri(const std::string& uri) {
    if (uri.compare(0, kFileUriScheme.size(), kFileUriScheme) != 0) return {};
    const size_t slash = uri.find('/', kFileUriScheme.size());
    if (slash == std::string::npos) return {};
    // Between the scheme and the first slash stands a host; only an empty one or "localhost" means
    // this machine.
    const std::string host = uri.substr(kFileUriScheme.size(), slash - kFileUriScheme.size());
    if (!host.empty() && host != "localhost") return {};
    std::string path;
    for (size_t i = slash; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        // Both digits must lie inside the string, and the second is read only when the first is
        // valid. "%20" gives 2 * 16 + 0 = 32, a space; a text ending in "%2" is rejected.
        const int hi = i + 2 < uri.size() ? hexValue(uri[i + 1]) : -1;
        const int lo = hi >= 0 ? hexValue(uri[i + 2]) : -1;
        if (lo < 0) return {};
        path += char(hi * 16 + lo);
        i += 2;
    }
    // An escaped zero byte would cut the path short wherever it is used as a C string, so such a
    // URI gives no path.
    return path.find('\0') == std::string::npos ? path : std::string();
}

// Runs each dialog as two messages from the portal: a quick reply to the method call, handled by
// onReply(), and later a Response signal with the user's choice, handled by onResponse(). Both
// find their entry in calls_, which holds the done callback in the meantime. The chooser owns the
// bus connection it is given.
class PortalChooser : public FileChooser {
public:
    PortalChooser(RunLoop& loop, sd_bus* bus, uint32_t version) : loop_(loop), bus_(bus), version_(version) {
        // sd-bus may already hold messages it has read, for instance during a blocking call, and
        // then the descriptor does not turn readable for them. The pass hook below handles those
        // too.
        loop_.watchDescriptor(
            sd_bus_get_fd(bus_), EPOLLIN, [this](uint32_t) { process(); }, watch_);
        // Work queued outside a bus callback (a call being sent) goes out at the end of the pass.
        hook_ = loop_.addPassHook([this] { process(); });
    }
    ~PortalChooser() override {
        // The hook and the watch both lead to process(), so they go before the bus does. Dialogs
        // still open are dropped without calling their done.
        loop_.removePassHook(hook_);
        loop_.unwatchDescriptor(watch_);
        for (auto& [token, call] : calls_) {
            sd_bus_slot_unref(call.match);
            sd_bus_slot_unref(call.reply);
        }
        sd_bus_flush_close_unref(bus_);
    }
    std::string name() const override { return "portal"; }

    void choose(const FileChooserRequest& request, Done done) override {
        using Mode = FileChooserRequest::Mode;
        if (request.mode == Mode::Folder && version_ < kFolderVersion) {
            fail(done, "the desktop portal is too old to choose folders");
            return;
        }
        // The counter separates the calls of this chooser and the random number those of other
        // users of the bus name scheme. Letters, digits and underscores are all a D-Bus object
        // path element may hold.
        const std::string token =
            "qel" + std::to_string(nextToken_++) + "_" + std::to_string(std::random_device{}());
        // The reference stays valid while other calls come and go, as a std::map does not move its
        // entries.
        Call& call = calls_[token];
        call.done = std::move(done);
        call.token = token;
        // The Response signal may come right after the reply: listen before calling.
        const std::string handle = expectedHandle(token);
        int rc = sd_bus_match_signal(bus_, &call.match, nullptr, handle.c_str(), kRequestInterface,
                                     "Response", &PortalChooser::onResponse, this);
        // From here rc carries the first failure: each later step is skipped once it is negative,
        // and one place below cleans up. The message stays null if it was never made, which unref
        // accepts.
        sd_bus_message* message = nullptr;
        if (rc >= 0)
            rc = sd_bus_message_new_method_call(bus_, &message, kPortalService, kPortalPath, kPortalInterface,
                                                request.mode == Mode::Save ? "SaveFile" : "OpenFile");
        // The portal's form for an X window, in hex without a prefix: window 65535 becomes
        // "x11:ffff". An empty string means no parent.
        const std::string parent =
            request.parentWindow ? "x11:" + hexOf(request.parentWindow) : std::string();
        if (rc >= 0) rc = sd_bus_message_append(message, "ss", parent.c_str(), request.title.c_str());
        if (rc >= 0) rc = appendOptions(message, request, token);
        // The timeout 0 means the connection's default, which makePortalChooser() has set. It
        // limits only the wait for the reply, not the time the user spends in the dialog.
        if (rc >= 0) rc = sd_bus_call_async(bus_, &call.reply, message, &PortalChooser::onReply, this, 0);
        // A message that was sent is kept by sd-bus through its own reference.
        sd_bus_message_unref(message);
        if (rc < 0) {
            // done is moved out first because erasing the entry destroys it. Only match needs
            // releasing: reply is set by the last step, and that step did not succeed.
            Done failed = std::move(call.done);
            sd_bus_slot_unref(call.match);
            calls_.erase(token);
            fail(failed, std::string("cannot ask the desktop portal: ") + std::strerror(-rc));
        }
    }

private:
    // The slots are plain pointers without a destructor, so each path that erases an entry must
    // release them first. match is the subscription to the Response signal; reply is the pending
    // method call, null before it is sent and after onReply() has seen it.
    struct Call {
        std::string token;
        Done done;
        sd_bus_slot* match = nullptr;
        sd_bus_slot* reply = nullptr;
    };

    static std::string hexOf(uint64_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
        return text;
    }

    // The request object the portal makes for a token: ".../request/<sender without ':', '.' as '_'>/token".
    std::string expectedHandle(const std::string& token) const {
        // For the unique name ":1.42" and the token "qel1_7" the result is
        // "/org/freedesktop/portal/desktop/request/1_42/qel1_7".
        const char* unique = nullptr;
        sd_bus_get_unique_name(bus_, &unique);
        std::string sender = unique ? unique : "";
        if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.') c = '_';
        return std::string(kPortalPath) + "/request/" + sender + "/" + token;
    }

    // Writes the options as one array of name and variant pairs. Each container opened must be
    // closed in reverse order; after a failure the rest is skipped and the caller discards the
    // message.
    static int appendOptions(sd_bus_message* m, const FileChooserRequest& request, const std::string& token) {
        using Mode = FileChooserRequest::Mode;
        int rc = sd_bus_message_open_container(m, 'a', "{sv}");
        // Adds one pair whose value has a simple type. Booleans are passed as int, which is what
        // sd-bus reads for "b".
        auto entry = [&](const char* key, const char* type, auto... values) {
            if (rc >= 0) rc = sd_bus_message_append(m, "{sv}", key, type, values...);
        };
        entry("handle_token", "s", token.c_str());
        entry("modal", "b", 1);
        if (request.mode == Mode::Open) entry("multiple", "b", request.multiple ? 1 : 0);
        if (request.mode == Mode::Folder) entry("directory", "b", 1);
        if (request.mode == Mode::Save && !request.fileName.empty())
            entry("current_name", "s", request.fileName.c_str());
        if (!request.folder.empty() && rc >= 0) {
            // A byte string with its terminating 0.
            rc = sd_bus_message_open_container(m, 'e', "sv");
            if (rc >= 0) rc = sd_bus_message_append(m, "s", "current_folder");
            if (rc >= 0) rc = sd_bus_message_open_container(m, 'v', "ay");
            if (rc >= 0)
                rc = sd_bus_message_append_array(m, 'y', request.folder.c_str(), request.folder.size() + 1);
            if (rc >= 0) rc = sd_bus_message_close_container(m);
            if (rc >= 0) rc = sd_bus_message_close_container(m);
        }
        if (!request.filters.empty() && request.mode != Mode::Folder && rc >= 0) {
            // Three containers are opened here, the pair, its variant and the array in it, and
            // three are closed after the loop.
            rc = sd_bus_message_open_container(m, 'e', "sv");
            if (rc >= 0) rc = sd_bus_message_append(m, "s", "filters");
            if (rc >= 0) rc = sd_bus_message_open_container(m, 'v', "a(sa(us))");
            if (rc >= 0) rc = sd_bus_message_open_container(m, 'a', "(sa(us))");
            for (const auto& [description, extension] : request.filters) {
                const std::string pattern = "*." + extension;
                if (rc >= 0)
                    rc = sd_bus_message_append(m, "(sa(us))", description.c_str(), 1, 0u, pattern.c_str());
            }
            if (rc >= 0) rc = sd_bus_message_close_container(m);
            if (rc >= 0) rc = sd_bus_message_close_container(m);
            if (rc >= 0) rc = sd_bus_message_close_container(m);
        }
        if (rc >= 0) rc = sd_bus_message_close_container(m);
        return rc;
    }

    // Posted, so that done does not run inside choose() or inside a bus callback. The result keeps
    // cancelled true beside the error.
    void fail(const Done& done, const std::string& why) {
        FileChooserResult result;
        result.error = why;
        std::shared_ptr<bool> alive = alive_;
        loop_.post([alive, done, result] {
            if (*alive && done) done(result);
        });
    }

    // The reply to OpenFile/SaveFile: an error ends the call; a handle other than the expected one (an
    // old portal) moves the match there.
    static int onReply(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto* chooser = static_cast<PortalChooser*>(self);
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        const char* handle = nullptr;
        const char* replyPath = nullptr;
        // Which call: the reply slot that is current.
        sd_bus_slot* slot = sd_bus_get_current_slot(sd_bus_message_get_bus(reply));
        for (auto it = chooser->calls_.begin(); it != chooser->calls_.end(); ++it) {
            Call& call = it->second;
            if (call.reply != slot) continue;
            // The reply has come, so the slot is released and cleared; otherwise onResponse() or
            // the destructor would release it a second time.
            sd_bus_slot_unref(call.reply);
            call.reply = nullptr;
            // No Response signal will follow an error, so the call ends here. A reply that did not
            // come in time also arrives as an error.
            if (error) {
                Done done = std::move(call.done);
                sd_bus_slot_unref(call.match);
                const std::string why =
                    std::string("the desktop portal refused: ") + (error->message ? error->message
                                                                   : error->name  ? error->name
                                                                                  : "");
                chooser->calls_.erase(it);
                chooser->fail(done, why);
                return 0;
            }
            if (sd_bus_message_read(reply, "o", &handle) >= 0 && handle &&
                chooser->expectedHandle(call.token) != handle) {
                sd_bus_slot_unref(call.match);
                call.match = nullptr;
                sd_bus_match_signal(sd_bus_message_get_bus(reply), &call.match, nullptr, handle,
                                    kRequestInterface, "Response", &PortalChooser::onResponse, chooser);
            }
            (void)replyPath;
            return 0;
        }
        return 0;
    }

    // Finds the call by the end of the signal's object path, which must be a slash and the token.
    // A signal that fits no open call is ignored.
    static int onResponse(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* chooser = static_cast<PortalChooser*>(self);
        const char* path = sd_bus_message_get_path(message);
        for (auto it = chooser->calls_.begin(); it != chooser->calls_.end(); ++it) {
            const std::string token = it->first;
            const std::string suffix = "/" + token;
            if (!path || std::strlen(path) < suffix.size() ||
                std::strcmp(path + std::strlen(path) - suffix.size(), suffix.c_str()) != 0)
                continue;
            FileChooserResult result;
            // Starts as 2, so a response that cannot be read counts as a dialog that was ended. 0
            // is a choice and 1 the user's cancel, which carries no error.
            uint32_t response = 2;
            sd_bus_message_read(message, "u", &response);
            if (response == 0) readUris(message, result.paths);
            // A choice made up only of URIs that are not local files leaves no path and is
            // reported as a cancel.
            result.cancelled = response != 0 || result.paths.empty();
            if (response == 2) result.error = "the desktop portal ended the dialog";
            // The entry is removed before done runs, since done may call choose() and add to
            // calls_. If the reply is still pending, releasing its slot cancels it.
            Done done = std::move(it->second.done);
            sd_bus_slot_unref(it->second.match);
            sd_bus_slot_unref(it->second.reply);
            chooser->calls_.erase(it);
            if (done) done(result);
            return 0;
        }
        return 0;
    }

    // The local paths of the results' "uris" (other URIs are left out).
    static void readUris(sd_bus_message* m, std::vector<std::string>& paths) {
        // The read position must be just past the response code, where the dictionary of results
        // begins. A container can be left only once its content is consumed, so values of no
        // interest are skipped, not ignored.
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(m, "s", &key) < 0) return;
            // A "uris" value of another type is not entered and falls to the skip below.
            if (key && std::strcmp(key, "uris") == 0 && sd_bus_message_enter_container(m, 'v', "as") > 0) {
                if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
                    const char* uri = nullptr;
                    while (sd_bus_message_read(m, "s", &uri) > 0) {
                        const std::string path = pathOfUri(uri ? uri : "");
                        if (!path.empty()) paths.push_back(path);
                    }
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }

    void process() {
        // sd-bus does not allow dispatch inside dispatch. A callback that makes the loop run
        // another pass would come back here through the hook, so the inner call returns at once
        // and the outer one goes on with the work.
        if (processing_) return;
        processing_ = true;
        std::shared_ptr<bool> alive = alive_;
        // One wake-up can bring several messages, so this goes on until sd-bus reports nothing
        // left to do or an error.
        while (*alive && sd_bus_process(bus_, nullptr) > 0) {
        }
        if (!*alive) return;
        // Sends what the callbacks and choose() have queued.
        sd_bus_flush(bus_);
        processing_ = false;
    }

    RunLoop& loop_;
    sd_bus* bus_;
    uint32_t version_;
    RunLoop::WatchId watch_ = 0;
    RunLoop::HookId hook_ = 0;
    uint64_t nextToken_ = 1;
    bool processing_ = false;
    // The open dialogs by token. An entry leaves on its Response, on an error reply or when the
    // call could not be sent.
    std::map<std::string, Call> calls_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

// Reading the version shows that the portal is there and tells whether it can choose folders. This
// blocks the caller, up to the probe timeout if the portal does not answer.
std::unique_ptr<FileChooser> makePortalChooser(RunLoop& loop, std::string* error) {
    sd_bus* bus = nullptr;
    int rc = sd_bus_open_user(&bus);
    if (rc < 0) {
        if (error) *error = std::string("no session bus: ") + std::strerror(-rc);
        return nullptr;
    }
    // Stays in force for the later calls on this connection, which use it as their default.
    sd_bus_set_method_call_timeout(bus, kProbeTimeoutUs);
    sd_bus_error busError = SD_BUS_ERROR_NULL;
    uint32_t version = 0;
    rc = sd_bus_get_property_trivial(bus, kPortalService, kPortalPath, kPortalInterface, "version", &busError,
                                     'u', &version);
    if (rc < 0) {
        // The text is copied before busError is freed, as the message belongs to it.
        if (error)
            *error = std::string("no file chooser portal: ") + (busError.message ? busError.message : "");
        sd_bus_error_free(&busError);
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    sd_bus_error_free(&busError);
    // The chooser takes over the bus and closes it in its destructor; on the failure paths above
    // it is closed here.
    return std::make_unique<PortalChooser>(loop, bus, version);
}

} // namespace plat

#else

namespace plat {

// Keeps the same signature, so fileChooser() needs no condition of its own: null makes it go on to
// zenity and kdialog.
std::unique_ptr<FileChooser> makePortalChooser(RunLoop&, std::string* error) {
    if (error) *error = "built without sd-bus";
    return nullptr;
}

} // namespace plat

#endif
