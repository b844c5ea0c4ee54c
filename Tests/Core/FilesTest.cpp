// Files: reader, writer, text writer, locking between processes, truncation and hand-over.
#include "Core/CFileReader.h"
#include "StreamTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace qel {
namespace {

using test::errorMessage;

// Reads the file byte for byte. A path that cannot be opened also gives an empty string, so a
// comparison with "" does not prove that the file exists.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces any earlier content. The temporary stream is destroyed at the end of the statement,
// which closes the file, so the next line can already read it.
void spit(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

TEST(Files, OpenNamesAndErrors) {
    test::TempDir dir("qel-streams");
    CFileReader reader;
    const std::string missing = dir.file("missing.bin");
    EXPECT_EQ(errorMessage(reader.open(CString(missing.c_str()), false)),
              "Unable to open file '" + missing + "' for reading (it does not exist).");

    // A writable reader creates the file.
    ASSERT_EQ(reader.open(CString(missing.c_str()), true), nullptr);
    EXPECT_TRUE(std::filesystem::exists(missing));

    // Backslashes become slashes, in the system call and in messages.
    std::string backslashed = dir.path() + "\\nope\\file.bin";
    CFileWriter writer;
    EXPECT_EQ(errorMessage(writer.open(CString(backslashed.c_str()), false)),
              "Unable to open file '" + dir.path() + "/nope/file.bin' for rewriting (it does not exist).");
    std::filesystem::create_directory(dir.file("sub"));
    // A backslash is an ordinary file name character on POSIX, so an open that left it alone could
    // still succeed, but under another name. Reading the bytes back through "sub/file.bin" below
    // shows that the system call got the slashes too.
    backslashed = dir.path() + "\\sub\\file.bin";
    ASSERT_EQ(writer.open(CString(backslashed.c_str()), true), nullptr);
    EXPECT_EQ(test::text(writer.getName()), dir.path() + "/sub/file.bin");
    ASSERT_EQ(writer.write("xy", 2), nullptr);
    ASSERT_EQ(writer.close(), nullptr);
    EXPECT_EQ(slurp(dir.file("sub/file.bin")), "xy");

    // The standard streams (the objects own and close them: the test keeps copies).
    const int savedIn = dup(0), savedOut = dup(1), savedErr = dup(2);
    ASSERT_EQ(reader.open(CString("*"), false), nullptr);
    EXPECT_EQ(test::text(reader.getName()), "stdin");
    EXPECT_EQ(reader.getDescriptor(), 0);
    ASSERT_EQ(reader.close(), nullptr);
    CFileWriter out;
    ASSERT_EQ(out.open(CString("*"), false), nullptr);
    EXPECT_EQ(test::text(out.getName()), "stdout");
    EXPECT_EQ(out.getDescriptor(), 1);
    // There is no close() before this: opening a writer that is already open must succeed and
    // switch it from descriptor 1 to 2.
    ASSERT_EQ(out.open(CString("*e"), false), nullptr);
    EXPECT_EQ(test::text(out.getName()), "stderr");
    EXPECT_EQ(out.getDescriptor(), 2);
    ASSERT_EQ(out.close(), nullptr);
    // Puts the saved streams back under their fixed numbers, which later tests and the test
    // framework's own output rely on.
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    ::close(savedIn);
    ::close(savedOut);
    ::close(savedErr);
}

// A reader opens only regular files, and at once: a FIFO without a writer, a folder and a device are
// refused without waiting, as is a file larger than the limit; a file at the limit opens. Each open runs
// on a thread of its own: one that waits still on the FIFO after kHangSeconds fails its case, and a
// writer opened then frees it, so a reader that blocks fails the test instead of hanging the run.
TEST(Files, AReaderRefusesWhatIsNoRegularFileOrTooLarge) {
    constexpr int kHangSeconds = 10;
    test::TempDir dir("qel-streams");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directory(dir.file("folder"));
    spit(dir.file("ten.bin"), "0123456789");
    struct TCase {
        std::string path;
        bool writable;
        int64_t limit;
        std::string error;
    };
    const std::string notRegular = "' for reading: it is not a regular file.";
    // An empty error means that the open must succeed. The 10-byte file is tried on both sides of
    // the limit: 9 refuses it, 10 lets it in.
    const TCase cases[] = {
        {fifo, false, kFileReaderDefaultLimit, "Unable to open '" + fifo + notRegular},
        {fifo, true, kFileReaderDefaultLimit, "Unable to open '" + fifo + notRegular},
        {dir.file("folder"), false, kFileReaderDefaultLimit,
         "Unable to open '" + dir.file("folder") + notRegular},
        {"/dev/zero", false, kFileReaderDefaultLimit, "Unable to open '/dev/zero" + notRegular},
        {dir.file("ten.bin"), false, 9,
         "Unable to open file '" + dir.file("ten.bin") +
             "' for reading: it holds 10 bytes, more than the 9 allowed."},
        {dir.file("ten.bin"), false, 10, ""},
    };
    // One reader serves all cases. It is touched by the opener thread until join() and by this
    // thread only afterwards, so it needs no lock.
    CFileReader reader;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path + (c.writable ? " (writable)" : "") + " limit " + std::to_string(c.limit));
        std::promise<std::string> opened;
        std::future<std::string> error = opened.get_future();
        // The lambda captures the promise, the case and the reader by reference. That holds
        // because both ways out of the iteration join the thread before these go away.
        std::thread opener([&] {
            opened.set_value(errorMessage(reader.open(CString(c.path.c_str()), c.writable, c.limit)));
        });
        if (error.wait_for(std::chrono::seconds(kHangSeconds)) == std::future_status::timeout) {
            ADD_FAILURE() << "the reader still waits after " << kHangSeconds << " s";
            // With O_NONBLOCK this open cannot hang in its turn: if nobody is reading from the
            // FIFO it fails at once and returns -1, hence the check before closing.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            opener.join();
            if (writer >= 0) ::close(writer);
            continue;
        }
        opener.join();
        EXPECT_EQ(error.get(), c.error);
        // A refused open must leave the reader without a descriptor; only the case that expects no
        // error may end with one.
        EXPECT_EQ(reader.getDescriptor() >= 0, c.error.empty());
    }
}

TEST(Files, ReadWriteAppendAndPositions) {
    test::TempDir dir("qel-streams");
    const CString path(dir.file("data.bin").c_str());
    CFileWriter w;
    ASSERT_EQ(w.open(path, false), nullptr);
    ASSERT_EQ(w.write("0123456789", 10), nullptr);
    // A write of zero bytes succeeds and adds nothing: the "x" is absent from the content compared
    // below.
    ASSERT_EQ(w.write("x", 0), nullptr);
    ASSERT_EQ(w.flush(), nullptr);
    ASSERT_EQ(w.open(path, true), nullptr); // appending keeps the content
    ASSERT_EQ(w.write("ab", 2), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(slurp(dir.file("data.bin")), "0123456789ab");

    CFileReader r;
    ASSERT_EQ(r.open(path, false), nullptr);
    ASSERT_EQ(r.setPosition(7), nullptr);
    uint64_t size = 0, position = 0;
    // Asking for the size must not move the position, which is still 7 afterwards.
    ASSERT_EQ(r.getSize(&size), nullptr);
    ASSERT_EQ(r.getPosition(&position), nullptr);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(position, 7u);
    // A negative skip goes back: 7 - 4 = 3, so the next byte read is '3'.
    ASSERT_EQ(r.skip(-4), nullptr);
    char buf[16] = {};
    ASSERT_EQ(r.read(buf, 1), nullptr);
    EXPECT_EQ(buf[0], '3');
    ASSERT_EQ(r.setPosition(8), nullptr);
    // The file has 12 bytes, so 4 are left from position 8. The failed read still consumes them,
    // which is why readAvailable() then finds none.
    EXPECT_EQ(errorMessage(r.read(buf, 10)),
              "Unable to read from file '" + dir.file("data.bin") + "' (required 10 bytes, read 4 bytes).");
    // The count goes in as the room wanted and comes back as the bytes read. Reaching the end is
    // no error here, unlike with read().
    int32_t count = 10;
    ASSERT_EQ(r.readAvailable(buf, &count), nullptr);
    EXPECT_EQ(count, 0);

    // Rewriting empties the file.
    ASSERT_EQ(w.open(path, false), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(slurp(dir.file("data.bin")), "");
}

TEST(Files, TruncateAndInherit) {
    test::TempDir dir("qel-streams");
    const std::string file = dir.file("t.bin");
    spit(file, "0123456789abcdef");
    CFileReader readOnly;
    ASSERT_EQ(readOnly.open(CString(file.c_str()), false), nullptr);
    EXPECT_EQ(errorMessage(readOnly.truncate()),
              "Unable to truncate file '" + file + "' - file is not writable.");
    EXPECT_EQ(slurp(file).size(), 16u);

    CFileWriter receiver;
    CFileReader closed;
    EXPECT_EQ(errorMessage(receiver.inherit(closed)), "Unable to inherit file - file not open.");
    EXPECT_EQ(errorMessage(receiver.inherit(readOnly)),
              "Unable to inherit file '" + file + "' - file is not writable.");

    CFileReader rw;
    ASSERT_EQ(rw.open(CString(file.c_str()), true), nullptr);
    // truncate() cuts at the current position: 10 of the 16 bytes stay.
    ASSERT_EQ(rw.setPosition(10), nullptr);
    ASSERT_EQ(rw.truncate(), nullptr);
    EXPECT_EQ(slurp(file), "0123456789");

    bool locked = false;
    // Locking must not disturb the position, so it is set to a value other than 0 and compared
    // afterwards.
    ASSERT_EQ(rw.setPosition(5), nullptr);
    ASSERT_EQ(rw.lock(&locked), nullptr);
    EXPECT_TRUE(locked);
    uint64_t position = 0;
    ASSERT_EQ(rw.getPosition(&position), nullptr);
    EXPECT_EQ(position, 5u);

    // A text writer takes over the locked file, rewrites it in place and cuts what is left.
    CTextWriter text;
    ASSERT_EQ(text.inherit(rw), nullptr);
    // After the hand-over the source is as good as closed, with no descriptor and no name, and the
    // lock has moved along with the file. Closing the source later is harmless.
    EXPECT_EQ(rw.getDescriptor(), -1);
    EXPECT_EQ(rw.getName().length(), 0);
    EXPECT_TRUE(text.getFile().isLocked());
    ASSERT_EQ(text.write(CString("abc"), true), nullptr);
    // The new text takes 4 bytes, "abc" and a newline, over the old 10. Without the cut on
    // closing, "456789" would remain behind it.
    ASSERT_EQ(text.close(true), nullptr);
    EXPECT_EQ(slurp(file), "abc\n");
    EXPECT_FALSE(text.getFile().isLocked());
    ASSERT_EQ(rw.close(), nullptr);
}

// A child process that holds the lock on path until it is told to go.
class CLockHolder {
public:
    // Returns only once the child has reported 'L', so the lock is already held when the test goes
    // on. It takes a separate process because lockf() locks belong to a process and do not
    // conflict within one.
    explicit CLockHolder(const std::string& path) {
        int ready[2], go[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go), 0);
        pid = fork();
        if (pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            // Length 0 from offset 0 locks the whole file, including anything appended later.
            char c = lockf(fd, F_LOCK, 0) == 0 ? 'L' : 'E';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(go[0], &c, 1);
            // Leaves without running destructors or exit handlers, which belong to the parent's
            // test run. The end of the process also releases the lock.
            _exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        // The parent has closed its own write end by now, so if the child dies early the read
        // returns 0 and the checks fail instead of waiting forever.
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'L');
        ::close(ready[0]);
        release = go[1];
    }
    // Waits for the child to end, so the lock is free when this returns. Resetting pid makes a
    // second call, such as the one from the destructor, do nothing.
    void stop() {
        if (pid <= 0) return;
        char c = 'g';
        (void)!::write(release, &c, 1);
        ::close(release);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    ~CLockHolder() { stop(); }

private:
    pid_t pid = -1;
    // Write end of the pipe the child waits on; valid from the constructor until stop() closes it.
    int release = -1;
};

TEST(Files, LockHeldByAnotherProcess) {
    test::TempDir dir("qel-streams");
    const std::string file = dir.file("locked.bin");
    spit(file, std::string(200, 'z'));
    CLockHolder holder(file);

    CFileReader reader;
    ASSERT_EQ(reader.open(CString(file.c_str()), true), nullptr);
    ASSERT_EQ(reader.setPosition(100), nullptr);
    // Starts as true so that the false expected below must have been written by lock().
    bool locked = true;
    // With a wait of 0 a busy lock is an ordinary answer, reported through the flag and not as an
    // error.
    ASSERT_EQ(reader.lock(&locked, 0, 10), nullptr);
    EXPECT_FALSE(locked);
    uint64_t position = 0;
    ASSERT_EQ(reader.getPosition(&position), nullptr);
    EXPECT_EQ(position, 100u);

    const auto start = std::chrono::steady_clock::now();
    // Once a wait is asked for, running out of time is an error. The 250 milliseconds appear in
    // the message as 0.250 seconds.
    EXPECT_EQ(errorMessage(reader.lock(&locked, 250, 10)), "Lock wait timeout after 0.250 seconds.");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_FALSE(locked);
    EXPECT_FALSE(reader.isLocked());
    // A last argument of 0 must still let the wait end with the timeout.
    EXPECT_EQ(errorMessage(reader.lock(&locked, 1, 0)), "Lock wait timeout after 0.001 seconds.");

    holder.stop();
    // A wait of -1 must not count as already expired. The holder is gone, so the lock is obtained,
    // again without moving the position.
    ASSERT_EQ(reader.lock(&locked, -1, 1), nullptr);
    EXPECT_TRUE(locked);
    ASSERT_EQ(reader.getPosition(&position), nullptr);
    EXPECT_EQ(position, 100u);
    ASSERT_EQ(reader.close(), nullptr);
    EXPECT_FALSE(reader.isLocked());
    ASSERT_EQ(reader.close(), nullptr); // closing a closed file succeeds
}

} // namespace
} // namespace qel
