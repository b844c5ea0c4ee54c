/*
 * Opens files for the reader and writer and turns each read or write into one system call, where a
 * short count is an error except in readAvailable. Both open methods close the previous file first
 * and set the fields inherited from CFileBase. CTextWriter puts a buffer in front of a
 * CFileWriter: text goes through writeText into the buffer, and the buffer must be flushed before
 * the file under it is changed, cut or closed.
 */
#include "Core/CFileReader.h"

#include "Core/CSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel {

namespace {

// The name as the system gets it: every backslash turned into a slash.
void setFileName(CString& target, const CString& name) {
    target = name;
    target.replaceAll("\\", "/");
}

int openUTF8(const CString& name, int flags) {
    CArray<uint8_t> path;
    name.toUTF8(path);
    return ::open(reinterpret_cast<const char*>(path.data), flags | O_CLOEXEC, 0644);
}

} // namespace

// ---- reader ----

CError* CFileReader::open(const CString& fileName, bool openWritable, int64_t maxBytes) {
    QEL_TRY(close());
    setFileName(name, fileName);
    writable = openWritable;
    locked = false;
    // Standard input skips the file type and size checks below.
    if (name == "*") {
        name = "stdin";
        descriptor = 0;
        return nullptr;
    }
    // A name that stands for no regular file is not opened at all (opening a device runs its driver);
    // the type is checked again on what was opened, as the name may change meanwhile. Without
    // O_NONBLOCK opening a FIFO waits for a writer, and a device may wait for its hardware.
    {
        CArray<uint8_t> path;
        name.toUTF8(path);
        struct stat named {};
        // A failing stat is not reported here: the name may be missing and about to be created,
        // and otherwise the open below gives the error.
        if (::stat(reinterpret_cast<const char*>(path.data), &named) == 0 && !S_ISREG(named.st_mode))
            return QEL_RAISE(kErrFileReaderNotRegular, name);
    }
    const int fd = openUTF8(name, (openWritable ? (O_RDWR | O_CREAT) : O_RDONLY) | O_NONBLOCK | O_NOCTTY);
    if (fd == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileReaderOpen, name, CSystem::errorWords(error));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return QEL_RAISE(kErrFileReaderOpen, name, CSystem::errorWords(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return QEL_RAISE(kErrFileReaderNotRegular, name);
    }
    // Checked on the opened descriptor, before it is stored. A file of exactly maxBytes bytes is
    // accepted.
    if (int64_t(info.st_size) > maxBytes) {
        ::close(fd);
        return QEL_RAISE(kErrFileReaderTooLarge, name, int64_t(info.st_size), maxBytes);
    }
    // A regular file: reads block as usual from here on.
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int error = errno;
        ::close(fd);
        return QEL_RAISE(kErrFileReaderOpen, name, CSystem::errorWords(error));
    }
    // Stored only after every check has passed; until then each failure closes fd itself and the
    // object stays closed.
    descriptor = fd;
    return nullptr;
}

CError* CFileReader::skip(int32_t count) {
    // Only the offset moves, so skipping past the end succeeds and a later read fails; moving to
    // before the start fails here.
    if (lseek(descriptor, off_t(count), SEEK_CUR) == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileReaderSkip, name, count, CSystem::errorWords(error));
    }
    return nullptr;
}

CError* CFileReader::read(void* destination, int32_t count) {
    if (count <= 0) return nullptr;
    const ssize_t got = ::read(descriptor, destination, size_t(count));
    if (got == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileReaderRead, name, count, CSystem::errorWords(error));
    }
    // Fewer bytes than asked for, 0 at the end included, is a failure, though the offset has
    // already moved past what was read.
    if (got != count) return QEL_RAISE(kErrFileReaderReadBeyondEnd, name, count, got);
    return nullptr;
}

CError* CFileReader::readAvailable(void* destination, int32_t* count) {
    if (*count <= 0) return nullptr;
    const ssize_t got = ::read(descriptor, destination, size_t(*count));
    if (got == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileReaderRead, name, *count, CSystem::errorWords(error));
    }
    *count = int32_t(got);
    return nullptr;
}

// ---- writer ----

CError* CFileWriter::open(const CString& fileName, bool append) {
    QEL_TRY(close());
    setFileName(name, fileName);
    writable = true;
    locked = false;
    if (name == "*") {
        name = "stdout";
        descriptor = 1;
        return nullptr;
    }
    if (name == "*e") {
        name = "stderr";
        descriptor = 2;
        return nullptr;
    }
    // With O_APPEND the system puts each write at the end of the file, whatever the current
    // position. A failed open stores -1, which is the closed state.
    descriptor = openUTF8(name, append ? (O_WRONLY | O_APPEND | O_CREAT) : (O_WRONLY | O_CREAT | O_TRUNC));
    if (descriptor == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileWriterOpen, name, CString(append ? "appending" : "rewriting"),
                         CSystem::errorWords(error));
    }
    return nullptr;
}

CError* CFileWriter::write(const void* source, int32_t count) {
    if (count <= 0) return nullptr;
    const ssize_t put = ::write(descriptor, source, size_t(count));
    if (put == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileWriterWrite, name, CSystem::errorWords(error));
    }
    // A partial write, as on a disk that fills up, is reported and not continued.
    if (put != count) return QEL_RAISE(kErrFileWriterWriteCount, name, count, put);
    return nullptr;
}

CError* CFileWriter::flush() {
    if (fsync(descriptor) == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileWriterFlush, name, CSystem::errorWords(error));
    }
    return nullptr;
}

// ---- text writer ----

CTextWriter::CTextWriter() : lineEnd("\n") {}

CTextWriter::~CTextWriter() {
    // Runs while file is still open: members are destroyed after this body, buffer first and then
    // file, which closes the descriptor.
    if (CError* err = buffer.flush()) {
        err->print();
        delete err;
    }
}

CError* CTextWriter::open(const CString& fileName) {
    // Pending text belongs to the old file, so it must go out before file.open closes that one.
    QEL_TRY(buffer.flush());
    QEL_TRY(file.open(fileName, false));
    QEL_TRY(buffer.open(&file));
    return nullptr;
}

CError* CTextWriter::inherit(CFileBase& other) {
    QEL_TRY(buffer.flush());
    QEL_TRY(file.inherit(other));
    QEL_TRY(buffer.open(&file));
    return nullptr;
}

CError* CTextWriter::writeText(const CString& text) {
    // The string holds either wide or narrow characters; the branch picks the matching UTF-8
    // encoder.
    return text.isWide() ? buffer.writeWideUTF8(text.wideChars(), false)
                         : buffer.writeUTF8(text.narrowChars(), false);
}

CError* CTextWriter::write(const CString& text, bool newLine) {
    QEL_TRY(writeText(text));
    if (newLine) {
        QEL_TRY(writeText(lineEnd));
    }
    return nullptr;
}

CError* CTextWriter::flush() {
    // Empties the buffer only; CFileWriter::flush with its fsync is not called.
    QEL_TRY(buffer.flush());
    return nullptr;
}

CError* CTextWriter::close(bool truncate) {
    // truncate cuts at the file's position, which is right only once the buffer is written. After
    // inheriting a 100-byte file and writing 60 bytes, the cut leaves 60.
    QEL_TRY(buffer.flush());
    if (truncate) {
        QEL_TRY(file.truncate());
    }
    QEL_TRY(file.close());
    return nullptr;
}

} // namespace qel
