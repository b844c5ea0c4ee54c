// qel::CFileReader and qel::CFileWriter: positioned input and output streams over a file, each also a
// CFileBase (lock, truncate, inherit, close). qel::CTextWriter: a text file written through a
// 32,768-byte buffer.
//
// Names may use "\" or "/" as separators (every "\" becomes "/"); "*" is standard input for a reader
// and standard output for a writer, "*e" standard error for a writer. Reads and writes go straight
// to the system, one call per operation. Failures name the file and give the system's error number.
//
// A reader opens only regular files, and never waits while opening: the name is opened without
// blocking and its type checked on what was opened, so a FIFO, a device or a folder under a file's
// name is refused at once (a plain open of a FIFO waits for a writer for ever). A reader also refuses
// a file larger than its size limit (kFileReaderDefaultLimit unless the caller gives one), so that no
// reader of outside data can be made to take gigabytes.
//
// Threads: one thread at a time.
// Library: qel_core.
#pragma once

#include "Core/CFileBase.h"
#include "Core/CInputStream.h"
#include "Core/COutputBufStream.h"
#include "Core/COutputStream.h"

namespace qel {

constexpr char kErrFileReaderOpen[] =
    "@qelstr_CFileReader_open_OpenError Unable to open file '%1' for reading (%2).";
constexpr char kErrFileReaderSkip[] =
    "@qelstr_CFileReader_skip_PosError Unable to increment file's '%1' position by %2 (%3).";
constexpr char kErrFileReaderRead[] =
    "@qelstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes (%3).";
constexpr char kErrFileReaderReadBeyondEnd[] = "@qelstr_CFileReader_read_ReadBeyondEnd Unable to read from "
                                               "file '%1' (required %2 bytes, read %3 bytes).";
constexpr char kErrFileReaderNotRegular[] =
    "@qelstr_CFileReader_open_NotRegular Unable to open '%1' for reading: it is not a regular file.";
constexpr char kErrFileReaderTooLarge[] = "@qelstr_CFileReader_open_TooLarge Unable to open file '%1' for "
                                          "reading: it holds %2 bytes, more than the %3 allowed.";
constexpr char kErrFileWriterOpen[] =
    "@qelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (%3).";
constexpr char kErrFileWriterWrite[] =
    "@qelstr_CFileWriter_write_WriteError Unable to write to file '%1' (%2).";
constexpr char kErrFileWriterWriteCount[] = "@qelstr_CFileWriter_write_WriteErrorCount Unable to write to "
                                            "file '%1' (required %2 bytes, written %3 bytes).";
constexpr char kErrFileWriterFlush[] =
    "@qelstr_CFileWriter_flush_FlushError Unable to flush data to file '%1' (%2).";

// The size limit of a reader whose caller gives none: far above any file the product reads itself.
inline constexpr int64_t kFileReaderDefaultLimit = int64_t(256) << 20;

class CFileReader : public CCheckedObject, public CPosInputStream, public CFileBase {
public:
    CFileReader() = default;
    ~CFileReader() override = default;

    // Opens name for reading; with writable the file is opened for reading and writing, created when
    // missing, so that it can be locked, truncated and handed to a writer. Refuses what is not a
    // regular file and a file of more than maxBytes bytes (nothing stays open then).
    [[nodiscard]] CError* open(const CString& name, bool writable,
                               int64_t maxBytes = kFileReaderDefaultLimit);

    // Moves the position by count bytes (negative moves back).
    [[nodiscard]] CError* skip(int32_t count) override;
    [[nodiscard]] CError* read(void* destination, int32_t count) override;
    // Reads at most *count bytes; *count becomes the number read (0 at the end of the file).
    [[nodiscard]] CError* readAvailable(void* destination, int32_t* count) override;
};

class CFileWriter : public CCheckedObject, public CPosOutputStream, public CFileBase {
public:
    CFileWriter() = default;
    ~CFileWriter() override = default;

    // Opens name for writing, created when missing: appending keeps the content and writes after it,
    // otherwise the file is emptied first.
    [[nodiscard]] CError* open(const CString& name, bool append);
    [[nodiscard]] CError* write(const void* source, int32_t count) override;
    // Hands the written data to the storage device (fsync).
    [[nodiscard]] CError* flush();
};

class CTextWriter {
public:
    CTextWriter();
    ~CTextWriter();
    CTextWriter(const CTextWriter&) = delete;
    CTextWriter& operator=(const CTextWriter&) = delete;

    // Opens name for rewriting.
    [[nodiscard]] CError* open(const CString& name);
    // Takes over an open, writable file (for example a reader opened writable and locked).
    [[nodiscard]] CError* inherit(CFileBase& file);
    // Writes the text as UTF-8, then the line end when newLine is set.
    [[nodiscard]] CError* write(const CString& text, bool newLine);
    [[nodiscard]] CError* flush();
    // Flushes, cuts the file at the end of what was written when truncate is set, and closes it.
    [[nodiscard]] CError* close(bool truncate);

    CFileWriter& getFile() { return file; }

private:
    [[nodiscard]] CError* writeText(const CString& text);

    CString lineEnd;
    CFileWriter file;
    COutputBufStream buffer;
};

} // namespace qel
