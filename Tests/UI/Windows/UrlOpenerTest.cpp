// The link opener: the link reaches xdg-open as one argument with blanks as "%20" and nothing else
// changed; links that are empty or start with "-" are not run; a missing xdg-open is logged and the
// event still succeeds. A fake xdg-open on a temporary PATH records its arguments.
#include "Core/CConsole.h"
#include "Support/Registration.h"
#include "Support/TempDir.h"
#include "Support/UiTree.h"
#include "UI/CURLOpener.h"

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qel::test {
namespace {

// Sets PATH to one folder while it lives.
class PathOverride {
public:
    explicit PathOverride(const std::string& path) {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

class UrlOpener : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({coreCreatorTable, urlOpenerCreatorTable}), "");
        ASSERT_EQ(tree.load("<doc><ui:url-opener name=\"link\"/></doc>"), "");
        opener = tree.at<CURLOpener>("link");
        ASSERT_NE(opener, nullptr);
        ASSERT_TRUE(dir.valid());
        // Each argument on a line of its own (printf and echo are built into the shell), then "end".
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                   record() + "'\necho end >> '" + record() + "'\n";
        std::ofstream(dir.file(kUrlOpenerProgram)) << script;
        chmod(dir.file(kUrlOpenerProgram).c_str(), 0755);
    }
    std::string record() const { return dir.file("args"); }

    // Opens url; the recorded arguments once the child is reaped ("" when it never ran).
    std::string open(const std::string& url) {
        std::remove(record().c_str());
        CString text;
        text.fromUTF8Z(url.c_str());
        EXPECT_EQ(errorText(opener->setAttributeLiteral(CString(kAttrUrl), text, true)), "");
        EXPECT_EQ(errorText(opener->runEvent(CString(kEventOpenUrl))), "");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (opener->runningCount() > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{tree.system.loop().fileDescriptor(), POLLIN, 0};
            poll(&p, 1, 50);
            tree.system.runPending();
        }
        EXPECT_EQ(opener->runningCount(), 0u);
        std::ifstream in(record());
        std::stringstream text2;
        text2 << in.rdbuf();
        return text2.str();
    }

    TempDir dir{"url-opener"};
    UiTree tree;
    CURLOpener* opener = nullptr;
};

TEST_F(UrlOpener, TheLinkIsOneArgumentWithBlanksEncoded) {
    PathOverride path(dir.path());
    EXPECT_EQ(open("https://e.com/a b?x=1&y=2"), "https://e.com/a%20b?x=1&y=2\nend\n");
    EXPECT_EQ(open("https://e.com/$(touch x);\"q'`"), "https://e.com/$(touch%20x);\"q'`\nend\n");
    struct stat st {};
    EXPECT_NE(stat(dir.file("x").c_str(), &st), 0);
    EXPECT_EQ(open("https://e.com/\xc3\xa9t\xc3\xa9"), "https://e.com/\xc3\xa9t\xc3\xa9\nend\n");
}

TEST_F(UrlOpener, EmptyOrOptionLikeLinksAreNotRun) {
    PathOverride path(dir.path());
    CConsoleCapture capture;
    EXPECT_EQ(open("-h"), "");
    EXPECT_EQ(open(""), "");
    EXPECT_EQ(open(" --help"), "%20--help\nend\n"); // an encoded blank is no option
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0], std::string(kErrUrlOption) + "-h");
    EXPECT_EQ(capture.lines()[1], kErrUrlEmpty);
}

TEST_F(UrlOpener, AMissingOpenerIsLoggedAndTheEventSucceeds) {
    PathOverride path(dir.file("empty"));
    CConsoleCapture capture;
    EXPECT_EQ(open("https://e.com/"), "");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].rfind(kErrUrlLaunch, 0), 0u) << capture.lines()[0];
    EXPECT_NE(capture.lines()[0].find(kUrlOpenerProgram), std::string::npos);
}

} // namespace
} // namespace qel::test
