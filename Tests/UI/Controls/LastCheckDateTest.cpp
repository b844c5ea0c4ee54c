// The update-check date link: the shown text from the stored date and the title template, the date cut
// from ctime texts (one- and two-digit days, other shapes storing nothing) and from the local clock, the
// local store's item, and one "open-url" per check reaching the opener's program (a fake xdg-open on a
// temporary PATH that records each launch); without an opener the check is logged and still stores.
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Support/ClassInfoCheck.h"
#include "Support/TempDir.h"
#include "UI/CURLOpener.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Text/TextViewTestSupport.h"

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qel::test {
namespace {

constexpr const char* kTemplate = "(last checked on %date%)";
constexpr const char* kHeader = "Sources/UI/Controls/CLastCheckDate";

inline constexpr char kErrDateRefused[] = "@qelstr_Test_Refused Refused.";

// A date link whose check fails, to see where its binding says the failure passed.
class CRefusingLastCheckDate : public CLastCheckDate {
public:
    // Raises the same error on each call, so the text from a direct call can be compared with what
    // the event binding passed on.
    CError* onCheck() override { return QEL_RAISE(kErrDateRefused); }
};

// Sets PATH to one folder while it lives.
class PathOverride {
public:
    explicit PathOverride(const std::string& path) {
        // The value is copied because the pointer from getenv may no longer hold the old text once
        // setenv has run.
        if (const char* old = std::getenv("PATH")) saved_ = old;
        setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// ctime pads a one-digit day with a blank, hence the two blanks before the 4, and ends its text
// with a newline.
CString fixedJul4() {
    return CString("Fri Jul  4 12:00:00 2025\n");
}
CString fixedJan25() {
    return CString("Sat Jan 25 09:30:00 2025\n");
}
// The time of day is left out, which leaves four parts where a ctime text has five.
CString fourParts() {
    return CString("Fri Jul 4 2025\n");
}

class LastCheckDate : public TextViewTest {
protected:
    // The opener's creator table is registered before any view is loaded, since the markup in
    // loadLink may contain a ui:url-opener.
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({urlOpenerCreatorTable}), "");
        TextViewTest::SetUp();
        // The local store is process-wide: start each case without a stored date.
        appDataLocal()->writeString(S(CLastCheckDate::kItemLastCheckDate), CString(), nullptr);
    }
    // A date link with the title template and (withOpener) its URL opener child.
    CLastCheckDate* loadLink(const std::string& title, bool withOpener = true) {
        // Each call replaces the tree of the call before, so a link pointer from an earlier load
        // must not be used afterwards.
        dropViews();
        const std::string error = loadViews(
            "width=\"200\" height=\"100\"",
            std::string("<ui:last-check-date name=\"date\" placement=\"top\" width=\"100%\" font-name=\"") +
                kTestFontPath + "\" title=\"" + title + "\">" +
                (withOpener ? "<ui:url-opener name=\"url-opener\" url=\"https://example.invalid/check\"/>"
                            : "") +
                "</ui:last-check-date>",
            opaqueDecl("Panel", "6688aa") + opaqueDecl("PanelText", "eeeeee"));
        // An EXPECT, since ASSERT cannot return from a function with a result; callers check the
        // returned pointer themselves.
        EXPECT_EQ(error, "");
        return at<CLastCheckDate>("root.date");
    }
    static std::string title(CLastCheckDate* link) { return link->getAttrString(kAttrTitle).toStdString(); }
    // Reads with an empty default, so a missing item and an empty one both give "".
    static std::string stored() {
        return appDataLocal()->readString(S(CLastCheckDate::kItemLastCheckDate), CString()).toStdString();
    }
};

TEST_F(LastCheckDate, ShowsTheStoredDateInTheTemplate) {
    struct TCase {
        const char* what;
        const char* stored;
        const char* title;
        const char* shown;
    };
    for (const TCase& c : {
             TCase{"none stored: empty", "", kTemplate, ""},
             TCase{"the product's template", "Jul 4, 2025", kTemplate, "(last checked on Jul 4, 2025)"},
             TCase{"twice", "Jul 4, 2025", "%date% / %date%", "Jul 4, 2025 / Jul 4, 2025"},
             TCase{"no placeholder: unchanged", "Jul 4, 2025", "checked", "checked"},
         }) {
        SCOPED_TRACE(c.what);
        // Written before the link is loaded: no event runs between loading and reading the title,
        // so loading alone has to pick the date up.
        appDataLocal()->writeString(S(CLastCheckDate::kItemLastCheckDate), S(c.stored), nullptr);
        CLastCheckDate* link = loadLink(c.title);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(title(link), c.shown);
    }
    // A date that itself holds the placeholder is not expanded again.
    EXPECT_EQ(CLastCheckDate::expandTemplate(S("a %date% b"), S("x%date%y")).toStdString(), "a x%date%y b");
}

TEST_F(LastCheckDate, ACheckStoresAndShowsTheDateOfTheCtimeText) {
    struct TCase {
        const char* what;
        CString (*source)();
        const char* date;
    };
    // The order matters: the second case leaves "Jan 25, 2025" in the store, which the four-part
    // block below relies on.
    for (const TCase& c : {TCase{"a one-digit day loses its blank", fixedJul4, "Jul 4, 2025"},
                           TCase{"a two-digit day", fixedJan25, "Jan 25, 2025"}}) {
        SCOPED_TRACE(c.what);
        CLastCheckDate* link = loadLink(kTemplate, false);
        ASSERT_NE(link, nullptr);
        // Swapped in after loading and before the event, so the check takes its date from the
        // fixed text instead of the clock.
        link->ctimeSource = c.source;
        EXPECT_EQ(errorText(link->runEvent(S(CLastCheckDate::kEventCheck))), "");
        EXPECT_EQ(stored(), c.date);
        EXPECT_EQ(title(link), std::string("(last checked on ") + c.date + ")");
        // Reopened, the link shows the stored date.
        EXPECT_EQ(title(loadLink(kTemplate, false)), std::string("(last checked on ") + c.date + ")");
    }
    {
        SCOPED_TRACE("four parts: nothing stored, the text kept");
        CLastCheckDate* link = loadLink(kTemplate, false);
        ASSERT_NE(link, nullptr);
        link->ctimeSource = fourParts;
        // A text of the wrong shape is not an error: the event succeeds, and both the store and
        // the title keep the date of the previous check.
        EXPECT_EQ(errorText(link->runEvent(S(CLastCheckDate::kEventCheck))), "");
        EXPECT_EQ(stored(), "Jan 25, 2025");
        EXPECT_EQ(title(link), "(last checked on Jan 25, 2025)");
    }
}

TEST_F(LastCheckDate, TheDefaultSourceIsTheLocalClock) {
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    // The expected date is built with gmtime_r while the tested one uses local time; under UTC the
    // two agree.
    setenv("TZ", "UTC", 1);
    tzset();
    // Builds the expected form from the calendar fields: the day has no padding, and tm_year
    // counts from 1900, so 125 gives 2025.
    auto today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char month[8] = {};
        std::strftime(month, sizeof month, "%b", &utc);
        return std::string(month) + " " + std::to_string(utc.tm_mday) + ", " +
               std::to_string(utc.tm_year + 1900);
    };
    // Taken on both sides of the tested call, so a run that crosses midnight matches one of the
    // two dates.
    const std::string before = today();
    const std::string date = CLastCheckDate::dateOfCtimeText(CLastCheckDate::localCtimeText()).toStdString();
    const std::string after = today();
    EXPECT_TRUE(date == before || date == after) << date;
    // An unset TZ is removed again rather than set to "", because the two can mean different time
    // zones.
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored zone for the tests that follow.
    tzset();
}

TEST_F(LastCheckDate, ACheckSendsOneOpenUrlToTheOpener) {
    TempDir dir{"last-check-date"};
    ASSERT_TRUE(dir.valid());
    const std::string record = dir.file("launches");
    // The fake program appends each argument as a line of its own, so a second launch or an extra
    // argument would show up in the record. The temporary stream closes at the end of this
    // statement, before the script can be run.
    std::ofstream(dir.file(kUrlOpenerProgram))
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record + "'\n";
    // The script needs its execute bits to be launched as a program.
    chmod(dir.file(kUrlOpenerProgram).c_str(), 0755);
    // Declared after `dir`, so it is destroyed first and PATH is restored before the folder object
    // goes.
    PathOverride path(dir.path());

    CLastCheckDate* link = loadLink(kTemplate);
    ASSERT_NE(link, nullptr);
    auto* opener = at<CURLOpener>("root.date.url-opener");
    ASSERT_NE(opener, nullptr);
    link->ctimeSource = fixedJul4;
    // Nothing is launched before the user's check.
    loop.runPending();
    EXPECT_EQ(opener->runningCount(), 0u);
    EXPECT_EQ(errorText(link->runEvent(S(CLastCheckDate::kEventCheck))), "");
    EXPECT_EQ(title(link), "(last checked on Jul 4, 2025)");
    std::string launches;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends as soon as the record holds text. If nothing arrives within ten seconds, `launches`
    // stays empty and the comparison after the loop fails instead of the test hanging.
    while (launches.empty()) {
        if (std::chrono::steady_clock::now() > deadline) break;
        pollfd p{loop.fileDescriptor(), POLLIN, 0};
        // Waits at most 50 ms and ignores the result: the record is read again on every round,
        // even when the loop's descriptor reports nothing.
        poll(&p, 1, 50);
        loop.runPending();
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        launches = text.str();
    }
    EXPECT_EQ(launches, "https://example.invalid/check\n");
}

TEST_F(LastCheckDate, WithoutAnOpenerTheCheckIsLoggedAndStillStores) {
    CLastCheckDate* link = loadLink(kTemplate, false);
    ASSERT_NE(link, nullptr);
    link->ctimeSource = fixedJul4;
    // Capturing starts after the link is loaded, so the first captured line comes from the check
    // and not from loading.
    CConsoleCapture capture;
    EXPECT_EQ(errorText(link->runEvent(S(CLastCheckDate::kEventCheck))), "");
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_NE(capture.lines()[0].find(CLastCheckDate::kPathUrlOpener), std::string::npos)
        << capture.lines()[0];
    EXPECT_EQ(stored(), "Jul 4, 2025");
    EXPECT_EQ(title(link), "(last checked on Jul 4, 2025)");
}

TEST_F(LastCheckDate, RegistersItsCheckOverTheTextView) {
    EXPECT_EQ(registrationProblems<CLastCheckDate>(kTagLastCheckDate, CTextView::initClassInfo,
                                                   {{CLastCheckDate::kEventCheck, RowKind::event}}),
              "");
    // Built directly and not placed in a view tree, so the test has to destroy it itself.
    auto* refusing = new CRefusingLastCheckDate();
    // Compares the error that comes back through the registered event row with the one onCheck
    // raises when called directly.
    EXPECT_EQ(
        bindingFailureProblem(callEventRow(kTagLastCheckDate, CLastCheckDate::kEventCheck, refusing, nullptr),
                              errorText(refusing->onCheck()), kHeader),
        "");
    static_cast<CObject*>(refusing)->destroy();
    CObject* made = CLastCheckDate::create();
    auto* link = static_cast<CLastCheckDate*>(made);
    // Lengths are not negative, so a sum of 0 means both strings are empty.
    EXPECT_EQ(link->storedDate.length() + link->titleTemplate.length(), 0);
    EXPECT_EQ(link->ctimeSource, &CLastCheckDate::localCtimeText);
    made->destroy();
}

} // namespace
} // namespace qel::test
