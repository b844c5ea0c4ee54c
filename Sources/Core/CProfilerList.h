// qel::CProfilerList: stable integer ids for names, the same across runs and across processes.
//
// The list is one UTF-8 text file, one entry per line: the id in decimal, ";", the name. open reads
// it under the file's lockf lock, getId gives each name its id (a new name gets the next id above
// the highest), save writes the list back in place in increasing id order and releases the lock.
// Between open (with a time-out of 0 or more) and save no other process can open the list with the
// lock; a list opened with a negative time-out is read, unlocked, and saved by rewriting the file.
//
// Names are stored with ";", line feeds, carriage returns and NUL characters turned into "_", so
// that every name survives the round trip through the file.
//
// Threads: one thread per list; processes coordinate through the file's lock.
// Library: qel_core.
#pragma once

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

#include <cstdint>

namespace qel {

constexpr char kErrProfilerNotLocked[] = "@qelstr_CProfilerList_open File was not locked.";

// The list's file, relative to the working folder on this platform.
constexpr char kProfilerListPath[] = "d:/ruzori/Obj/profiler.lst";

class CProfilerList : public CCheckedObject {
public:
    CProfilerList() = default;
    // Deletes the held reader, which closes the file and releases its lock.
    ~CProfilerList() override;

    // Another file for the list (default kProfilerListPath).
    void setPath(const CString& path) { filePath = path; }
    const CString& getPath() const { return filePath; }

    // Reads the list. timeoutMs is the lock time-out (0 one attempt, negative no limit); with a
    // negative time-out the file is closed after reading, otherwise it stays open and locked for save.
    [[nodiscard]] CError* open(int32_t timeoutMs);
    // The id of the name, adding it when not listed.
    int32_t getId(const CString& name);
    // Writes the list back and releases the file.
    [[nodiscard]] CError* save();

    int32_t getHighestId() const { return highestId; }
    int32_t size() const { return names.size(); }

private:
    void commit(const CString& name, int32_t id);

    CString filePath = kProfilerListPath;
    int32_t highestId = -1;
    CFileReader* file = nullptr;
    CTreeMap<int32_t, const CString*> ids;
    CTreeMap<CString, int32_t> names;
};

} // namespace qel
