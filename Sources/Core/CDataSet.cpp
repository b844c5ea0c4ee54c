/*
 * Connects the read and write methods of a derived data set to concrete streams, so that one
 * format serves resources, files and byte arrays; the first error stops the operation and goes
 * back with this location added.
 */
#include "Core/CDataSet.h"

#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputBufStream.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

CError* CDataSet::load(const CString& name) {
    CResourceReader reader;
    QEL_TRY(reader.open(name));
    QEL_TRY(read(reader));
    return nullptr;
}

CError* CDataSet::loadFromData(const CArray<uint8_t>& bytes) {
    CMemoryReader reader(bytes.data, bytes.count);
    QEL_TRY(read(reader));
    return nullptr;
}

CError* CDataSet::save(const CString& path) {
    CFileWriter file;
    QEL_TRY(file.open(path, false));
    COutputBufStream buffer; // destroyed before the file, which then closes
    QEL_TRY(buffer.open(&file));
    QEL_TRY(write(buffer));
    // Flushed here so that a failed final write is still returned as an error.
    QEL_TRY(buffer.flush());
    return nullptr;
}

CError* CDataSet::saveToData(CArray<uint8_t>& bytes) {
    CWriteSeqBuffer buffer;
    QEL_TRY(write(buffer));
    buffer.getData(bytes);
    return nullptr;
}

} // namespace qel
