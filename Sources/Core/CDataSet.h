// qel::CDataSet: the base of self-contained binary documents that read and write themselves on a
// stream: the file set ("fils"), the image set ("imgs") and the font ("font"). The base loads them
// from a resource name (embedded, else a file), a byte array, and saves them to a file or an array.
//
// Threads: one thread at a time.
// Library: qel_core.
#pragma once

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CZipStream.h"

namespace qel {

class CDataSet : public CCheckedObject {
public:
    static constexpr uint32_t kTypeFileSet = fourCC("fils");
    static constexpr uint32_t kTypeImageSet = fourCC("imgs");
    static constexpr uint32_t kTypeFont = fourCC("font");

    // The data set's type, a four-character id with the first character in the lowest byte.
    virtual uint32_t getTypeId() const = 0;
    [[nodiscard]] virtual CError* read(CInputStream& stream) = 0;
    [[nodiscard]] virtual CError* write(COutputStream& stream) = 0;

    // Reads the data set from an embedded resource of this name, else from the file.
    [[nodiscard]] CError* load(const CString& name);
    [[nodiscard]] CError* loadFromData(const CArray<uint8_t>& bytes);
    // Writes the data set to a file, replacing its content.
    [[nodiscard]] CError* save(const CString& path);
    [[nodiscard]] CError* saveToData(CArray<uint8_t>& bytes);
};

} // namespace qel
