// The file dialog over a scripted chooser: what the dialog is offered (sanitised save names, filters in
// order, the default extension, the stored folder), what the requester receives (one file, several
// files, a folder, the completed extension), the folder stored locally or globally, cancels and gone
// requesters, and the mends: UTF-8 both ways, an invalid mode, a damaged stored folder, a completed name
// that names an existing file, a path that is not UTF-8.
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/FileChooser.h"
#include "Support/Registration.h"
#include "Support/TempDir.h"
#include "Support/TempPreferencesFolder.h"
#include "Support/UiTree.h"
#include "UI/CFileDialog.h"
#include "UI/CUIEventBridge.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qel::test {
namespace {

// Runs file dialog requests against a scripted chooser and checks both ends: what the chooser was
// asked and what the requesting object got back. Opening a request only queues it. Running the
// pending loop work puts it to the chooser, which replies with its next queued answer, and the
// result reaches the requester as an event whose parameters it records. Answers must therefore be
// queued before the loop runs. The chooser, the pending requests and the app data stores outlive a
// single test, so the fixture resets them.
constexpr char kResultEvent[] = "on-file";

// Listens to its own result event and records the parameters as UTF-8 text.
class CRequester : public CObject {
public:
    // The object listens to events under its own full name, because the dialog delivers the result
    // in the requester's name. The base class is initialised first, and its error ends the method
    // early.
    CError* initChilds() override {
        QEL_TRY(CObject::initChilds());
        listenObject(getFullName(), CString(kResultEvent), CString(kResultEvent));
        return nullptr;
    }
    virtual CError* onResult(CEventParams* params) {
        // Values are read as strings whatever their type, so a parameter set to the integer 4 is
        // compared as "4".
        std::map<std::string, std::string> r;
        for (auto* node = params->first(); node; node = params->next(node))
            r[node->key.toStdString()] = node->value.getString().toStdString();
        // What the notify server adds to every delivered event.
        for (const char* added : {"event-name", "listener", "listener-id", "listener-proc", "sender"})
            r.erase(added);
        // After the erasing above, the map holds just what the dialog set and what the request
        // carried along, so tests can compare it as a whole.
        results.push_back(r);
        return nullptr;
    }
    QEL_EVENT_BINDING_PARAMS(CRequester, onResult)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        // The name bound here has to match the one given to listenObject, or the event would not
        // reach onResult.
        info->bindEvent(kResultEvent, &onResult_binding);
    }
    static CObject* create() { return new CRequester(); }
    std::vector<std::map<std::string, std::string>> results;
};

// Reads up to the first zero byte, so the text must not contain one.
CString U(const std::string& utf8) {
    CString s;
    s.fromUTF8Z(utf8.c_str());
    return s;
}

class FileDialog : public ::testing::Test {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {"test:requester", CRequester::create, CRequester::initClassInfo},
            {"", nullptr, nullptr},
        };
        ASSERT_EQ(registerCreatorTablesOnce({coreCreatorTable, uiEventBridgeCreatorTable, table}), "");
        // The temporary preferences folder is a member and so already in place. Dropping the
        // stores here keeps data loaded by an earlier test from showing up in this one.
        destroyAppDataStores();
        ASSERT_EQ(tree.load("<doc><ui:ui-event-bridge name=\"ui\"><test:requester name=\"req\"/>"
                            "</ui:ui-event-bridge></doc>"),
                  "");
        requester = tree.at<CRequester>("ui.req");
        ASSERT_NE(requester, nullptr);
        previous = plat::setFileChooser(&chooser);
    }
    void TearDown() override {
        // The scripted chooser is a member and dies with the fixture, so the earlier one has to be
        // put back before that.
        plat::setFileChooser(previous);
        // A test that stopped halfway may leave requests behind; they must not run in the next
        // test.
        CFileDialog::forgetAll();
        destroyAppDataStores();
    }
    // The mode is a plain integer so that a test can also pass one that does not exist.
    static CFileDialog request(int32_t mode, std::vector<std::pair<const char*, const char*>> filters = {}) {
        CFileDialog r;
        r.mode = mode;
        r.resultEvent = kResultEvent;
        // Filters are keyed by extension: a repeated extension would replace the earlier
        // description.
        for (auto [ext, description] : filters)
            r.filters.findOrInsert(CString(ext))->value = CString(description);
        return r;
    }
    // Opens a request and runs the loop until it is answered.
    void run(const CFileDialog& r) {
        // A failed ASSERT leaves only this helper, not the calling test, whose later checks still
        // run.
        ASSERT_EQ(errorText(CFileDialog::open(requester, r)), "");
        tree.system.runPending();
        EXPECT_EQ(CFileDialog::pendingCount(), 0);
    }
    std::string stored(CAppData* store, const char* item) {
        CArray<uint8_t> bytes;
        store->readData(CString(item), bytes, kAppDataTypeData, true);
        if (bytes.isEmpty()) return "<none>";
        CMemoryReader reader(bytes.begin(), bytes.size());
        CString text;
        EXPECT_EQ(errorText(reader.readString(text)), "");
        return text.toStdString();
    }

    // The order of the members matters: they are built from top to bottom and destroyed in
    // reverse, so the preferences folder exists before the tree and outlasts it.
    CTempPreferencesFolder prefs{"file-dialog"};
    UiTree tree;
    CRequester* requester = nullptr;
    // Built on the loop of the tree, so it has to be declared after it.
    plat::ScriptedFileChooser chooser{tree.system.loop()};
    plat::FileChooser* previous = nullptr;
};

TEST_F(FileDialog, SaveNamesFiltersAndTheDefaultExtension) {
    CFileDialog r = request(CFileDialog::kModeSave, {{"cpf", "Presets"}, {"cbf", "Compressed bank files"}});
    // The name mixes characters that are replaced with one that is not ASCII. The slash, colon and
    // question mark each become a space, and the accented letter comes through unchanged.
    r.fileName = U("a/b:c?d \xc3\xa9");
    chooser.queueAnswer({"/data/x"});
    run(r);
    ASSERT_EQ(chooser.requests().size(), 1u);
    const plat::FileChooserRequest& asked = chooser.requests()[0];
    EXPECT_EQ(asked.mode, plat::FileChooserRequest::Mode::Save);
    EXPECT_EQ(asked.fileName, "a b:c d \xc3\xa9");
    // The filters arrive sorted by extension, not as listed: "cpf" was given first, yet "cbf"
    // leads and so supplies the default extension.
    EXPECT_EQ(asked.filters, (std::vector<std::pair<std::string, std::string>>{
                                 {"Compressed bank files", "cbf"}, {"Presets", "cpf"}}));
    EXPECT_EQ(asked.folder, ""); // "." is no absolute folder
    ASSERT_EQ(requester->results.size(), 1u);
    EXPECT_EQ(requester->results[0][kParamFilename], "x.cbf"); // {cbf, cpf}: "cbf" is the default
    EXPECT_EQ(requester->results[0][kParamPath], "/data/");

    // The extension is compared without regard to case, so X.CBF is accepted as it is and does not
    // become X.CBF.cbf.
    chooser.queueAnswer({"/data/X.CBF"});
    run(r);
    EXPECT_EQ(requester->results.back()[kParamFilename], "X.CBF");
}

TEST_F(FileDialog, SeveralFilesOneFileAndAFolder) {
    CFileDialog several = request(CFileDialog::kModeOpen, {{"cbf", "Banks"}});
    several.isMultiSelect = 1;
    // Parameters put into the request come back with the result, so a requester can tell which of
    // its requests was answered.
    several.params.findOrInsertC("slot")->value.setInt(4);
    // The second file has no extension and is completed to b.cbf. All three share one folder,
    // which is sent once as the path.
    chooser.queueAnswer({"/data/\xc3\xa9/a.cbf", "/data/\xc3\xa9/b", "/data/\xc3\xa9/c.cbf"});
    run(several);
    EXPECT_TRUE(chooser.requests().back().multiple);
    ASSERT_EQ(requester->results.size(), 1u);
    // The whole map is compared, so an extra parameter, such as a single file name beside the
    // numbered ones, would fail the test.
    EXPECT_EQ(requester->results[0], (std::map<std::string, std::string>{{"count", "3"},
                                                                         {"0", "a.cbf"},
                                                                         {"1", "b.cbf"},
                                                                         {"2", "c.cbf"},
                                                                         {"path", "/data/\xc3\xa9/"},
                                                                         {"slot", "4"}}));

    chooser.queueAnswer({"/data/one.cbf"});
    // Without multiple selection the result has a "filename" and neither a count nor numbered
    // names.
    run(request(CFileDialog::kModeOpen, {{"cbf", "Banks"}}));
    EXPECT_EQ(requester->results.back(),
              (std::map<std::string, std::string>{{"filename", "one.cbf"}, {"path", "/data/"}}));

    chooser.queueAnswer({"/data/impulses"});
    run(request(CFileDialog::kModeFolder));
    EXPECT_EQ(chooser.requests().back().mode, plat::FileChooserRequest::Mode::Folder);
    // A chosen folder is sent as the path without a closing slash and with an empty file name,
    // whereas the path of a file ends in a slash.
    EXPECT_EQ(requester->results.back(),
              (std::map<std::string, std::string>{{"filename", ""}, {"path", "/data/impulses"}}));
}

TEST_F(FileDialog, TheFolderIsStoredLocallyOrGloballyAndOfferedNextTime) {
    CFileDialog bank = request(CFileDialog::kModeOpen);
    bank.folderKey = "defpath-bank";
    chooser.queueAnswer({"/data/banks/a.cbf"});
    run(bank);
    // What is stored is the folder of the chosen file, not the file itself.
    EXPECT_EQ(stored(appDataLocal(), "defpath-bank"), "/data/banks/");
    EXPECT_EQ(stored(appDataGlobal(), "defpath-bank"), "<none>");
    // The second run serves only to see which folder is offered. The chooser records a request
    // even if it is then cancelled.
    chooser.queueCancel();
    run(bank);
    EXPECT_EQ(chooser.requests().back().folder, "/data/banks/");

    CFileDialog impulse = request(CFileDialog::kModeOpen);
    // A leading slash selects the global store and is not part of the item's name; without it the
    // folder goes to the local store.
    impulse.folderKey = "/defpath-impulse";
    chooser.queueAnswer({"/data/ir/b.wav"});
    run(impulse);
    EXPECT_EQ(stored(appDataGlobal(), "defpath-impulse"), "/data/ir/");
    EXPECT_EQ(stored(appDataLocal(), "defpath-impulse"), "<none>");

    // Cancelling stores nothing and sends nothing.
    const size_t before = requester->results.size();
    chooser.queueCancel();
    run(impulse);
    EXPECT_EQ(requester->results.size(), before);
    EXPECT_EQ(stored(appDataGlobal(), "defpath-impulse"), "/data/ir/");
}

TEST_F(FileDialog, RequestsRunInIdOrderAndAGoneRequesterReceivesNothing) {
    int32_t first = 0, second = 0;
    CFileDialog a = request(CFileDialog::kModeOpen), b = request(CFileDialog::kModeSave);
    b.fileName = "second";
    chooser.queueAnswer({"/data/1.cbf"});
    chooser.queueAnswer({"/data/2.cbf"});
    ASSERT_EQ(errorText(CFileDialog::open(requester, a, &first)), "");
    ASSERT_EQ(errorText(CFileDialog::open(requester, b, &second)), "");
    EXPECT_EQ(second, first + 1);
    // Both requests are worked off in this one run. The lower id goes first and takes the first
    // answer.
    tree.system.runPending();
    ASSERT_EQ(chooser.requests().size(), 2u);
    EXPECT_EQ(chooser.requests()[0].mode, plat::FileChooserRequest::Mode::Open);
    EXPECT_EQ(chooser.requests()[1].fileName, "second");
    ASSERT_EQ(requester->results.size(), 2u);
    EXPECT_EQ(requester->results[0][kParamFilename], "1.cbf");

    chooser.queueAnswer({"/data/3.cbf"});
    ASSERT_EQ(errorText(CFileDialog::open(requester, a)), "");
    // The object goes away between opening and running, so the request is still pending and finds
    // nobody to deliver to. From here on only the pending count is checked, since the pointer must
    // not be used any more.
    requester->destroy();
    tree.system.runPending();
    EXPECT_EQ(CFileDialog::pendingCount(), 0);
}

TEST_F(FileDialog, AnInvalidModeIsReportedAndFreesItsEntry) {
    CConsoleCapture capture;
    // The mode is not checked on opening, so this returns no error. The message appears on the
    // console once the loop reaches the request.
    ASSERT_EQ(errorText(CFileDialog::open(requester, request(7))), "");
    chooser.queueAnswer({"/data/after.cbf"});
    // This run handles the invalid request first. It must not use up the queued answer, or the
    // valid request behind it would not receive after.cbf.
    run(request(CFileDialog::kModeOpen));
    EXPECT_EQ(CFileDialog::pendingCount(), 0);
    ASSERT_EQ(requester->results.size(), 1u); // the request after it still runs
    EXPECT_EQ(requester->results[0][kParamFilename], "after.cbf");
    bool reported = false;
    // Searched as part of a line, so anything the console adds around the message does not matter.
    for (const std::string& line : capture.lines())
        reported = reported || line.find("Invalid file dialog mode.") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(FileDialog, ADamagedStoredFolderStartsAtTheDefault) {
    CArray<uint8_t> garbage;
    for (uint8_t byte : {0xFF, 0xFF, 0xFF, 0x7F, 0x01}) garbage.add(byte);
    // Writes raw bytes past the string format that the dialog expects, so that reading the item
    // back fails.
    appDataLocal()->writeData(CString("defpath-bank"), garbage, nullptr, kAppDataTypeData);
    CConsoleCapture capture;
    CFileDialog bank = request(CFileDialog::kModeOpen);
    bank.folderKey = "defpath-bank";
    chooser.queueAnswer({"/data/banks/a.cbf"});
    run(bank);
    ASSERT_EQ(chooser.requests().size(), 1u);
    // The request starts as if no folder had been stored, instead of failing.
    EXPECT_EQ(chooser.requests()[0].folder, "");
    ASSERT_FALSE(capture.lines().empty());
    // The message ends with the item's key, which tells which stored folder is damaged.
    EXPECT_EQ(capture.lines()[0], std::string(kMsgFileDialogDamagedFolder) + "defpath-bank");
    // The choice repairs the item.
    EXPECT_EQ(stored(appDataLocal(), "defpath-bank"), "/data/banks/");
}

TEST_F(FileDialog, ACompletedNameThatNamesAnExistingFileGoesBackToTheDialog) {
    TempDir dir("file-dialog-save");
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the dialog looks for it.
    std::ofstream(dir.file("song.cbf")) << "old";
    CFileDialog save = request(CFileDialog::kModeSave, {{"cbf", "Banks"}});
    save.fileName = "song";
    // The chooser saw only "song", so it could not ask about replacing song.cbf. The dialog finds
    // the clash after adding the extension and asks again with the completed name.
    chooser.queueAnswer({dir.file("song")});     // would silently replace song.cbf
    chooser.queueAnswer({dir.file("song.cbf")}); // the dialog asked, the user agreed
    run(save);
    // Both questions happen within one request and one run, and only the second answer leads to a
    // result.
    ASSERT_EQ(chooser.requests().size(), 2u);
    EXPECT_EQ(chooser.requests()[1].fileName, "song.cbf");
    EXPECT_EQ(chooser.requests()[1].folder, dir.path());
    ASSERT_EQ(requester->results.size(), 1u);
    EXPECT_EQ(requester->results[0][kParamFilename], "song.cbf");

    // Cancelled the second time: nothing.
    chooser.queueAnswer({dir.file("song")});
    chooser.queueCancel();
    run(save);
    // The count is still the one from the first save; the name rejected in the first round is not
    // delivered either.
    EXPECT_EQ(requester->results.size(), 1u);
}

TEST_F(FileDialog, APathThatIsNotUtf8IsRefused) {
    CConsoleCapture capture;
    // These bytes cannot occur in UTF-8, while the extension after them is ordinary, so the
    // refusal is about the encoding alone.
    chooser.queueAnswer({"/data/\xff\xfe.cbf"});
    run(request(CFileDialog::kModeOpen));
    EXPECT_TRUE(requester->results.empty());
    // The count is checked first because the next line reads the first entry; it also shows that
    // the refusal is reported just once.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], kMsgFileDialogNotUtf8);
}

TEST(Utf8, WellFormedOnly) {
    EXPECT_TRUE(isValidUtf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    // Being well formed takes more than correct lead bytes: sequences cut short, overlong forms,
    // surrogates and values above the Unicode range must be refused too.
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(isValidUtf8(bad)) << "bytes of length " << std::strlen(bad);
}

} // namespace
} // namespace qel::test
