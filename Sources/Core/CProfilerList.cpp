/*
 * Keeps two maps in step, name to id and id to name, which open fills from the file and getId
 * extends. The values of ids are pointers to the keys inside the nodes of names, so a node must
 * stay in place while ids refers to it. A successful open with a time-out of 0 or more leaves file
 * set for save to write through; after a negative one file is null and save opens filePath itself.
 */
#include "Core/CProfilerList.h"

#include "Core/CTextReader.h"

namespace qel {

CProfilerList::~CProfilerList() {
    delete file;
}

// Repeated names overwrite: 3;A followed by 5;A leaves A with id 5, while ids 3 and 5 both point
// at that one key.
void CProfilerList::commit(const CString& name, int32_t id) {
    auto* node = names.findOrInsert(name);
    node->value = id;
    ids.findOrInsert(id)->value = &node->key;
    if (id > highestId) highestId = id;
}

CError* CProfilerList::open(int32_t timeoutMs) {
    // ids goes first because its values point into names.
    ids.clear();
    names.clear();
    highestId = -1;
    delete file;
    file = new CFileReader;
    QEL_TRY(file->open(filePath, true));
    bool locked = false;
    QEL_TRY(file->lock(&locked, timeoutMs, 10));
    if (!locked) {
        CError* error = file->close();
        delete file;
        file = nullptr;
        if (error) return QEL_WRAP(error);
        return QEL_RAISE(kErrProfilerNotLocked);
    }

    CTextReader reader;
    QEL_TRY(reader.open(*file, false, kTextUTF8));
    reader.swallowNextLineFeed = false;
    reader.ignoreLineFeeds = false;
    CString token;
    CString name;
    int32_t field = 0;
    int32_t id = 0;
    // field counts the fields taken from the current record: 7;kick;x yields id 7 and name kick,
    // and the third field is dropped. A zero ends the record as well as the loop, so a last line
    // without a line feed still counts.
    for (;;) {
        const uint32_t c = reader.getChar();
        if (c != ';' && c != 10 && c != 0) {
            appendCodePoint(token, c);
            continue;
        }
        const bool recordEnd = c != ';';
        if (token.isEmpty() && recordEnd) {
            // A blank line has field 0 and is skipped; a line holding just 7; has field 1 and is
            // committed with an empty name.
            if (field > 0) {
                commit(name, id);
                name = emptyString;
                field = 0;
            }
        } else {
            if (field == 0) {
                id = token.toInt(0);
                field = 1;
            } else if (++field == 2) {
                name = token;
            }
            if (recordEnd) {
                commit(name, id);
                name = emptyString;
                field = 0;
            }
        }
        token = emptyString;
        if (c == 0) break;
    }

    if (timeoutMs < 0) {
        CError* error = file->close();
        delete file;
        file = nullptr;
        if (error) return QEL_WRAP(error);
    }
    return nullptr;
}

int32_t CProfilerList::getId(const CString& name) {
    CString key = name;
    // Cleaning comes before the lookup, so a;b and a_b share one id.
    for (const char* bad : {";", "\n", "\r"}) key.replaceAll(bad, "_");
    for (int32_t i = 0; i < key.length(); ++i)
        if (key.charAt(i) == 0) key.replace(i, 1, "_");
    if (auto* node = names.find(key)) return node->value;
    // highestId starts at -1, so an empty list hands out 0 first.
    ++highestId;
    auto* node = names.findOrInsert(key);
    node->value = highestId;
    ids.findOrInsert(highestId)->value = &node->key;
    return highestId;
}

CError* CProfilerList::save() {
    CTextWriter writer;
    if (file) {
        QEL_TRY(writer.inherit(*file));
    } else {
        QEL_TRY(writer.open(filePath));
    }
    for (const auto& entry : ids)
        QEL_TRY(writer.write(CString::fromInt(entry.key) + ";" + *entry.value, true));
    QEL_TRY(writer.close(true));
    return nullptr;
}

} // namespace qel
