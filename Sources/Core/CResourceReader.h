// Embedded resources and qel::CResourceReader.
//
// The product carries its documents, fonts, image sets, impulse set, factory bank and application-
// data defaults inside the binary as named resources. A resource directory is a constant array of
// {blob, name} entries ended by an entry with a null blob; a blob is a uint32_t little-endian byte count
// and that many bytes. The build makes directories with qel_add_resources (cmake/QelResources.cmake).
// Application start-up registers its directory into the process-wide resource map; the map is then
// read without locks, so registration happens before any resource is opened.
//
// CResourceReader::open(name) opens the embedded resource of exactly that name (a direct-pointer
// memory reader; the file system is not consulted), or else the name as a file. It is usually a
// local of one loading operation.
//
// Threads: registration once at start-up; lookups from any thread afterwards; a reader is used by
// one thread at a time.
// Library: qel_core.
#pragma once

#include "Core/CInputStream.h"

namespace qel {

struct CEmbeddedResource {
    const unsigned char* blob; // uint32_t count, then the bytes; null ends the directory
    const char* name;
};

// Adds every entry of a directory to the resource map (a later entry of the same name wins).
void registerEmbeddedResources(const CEmbeddedResource* directory);
// Empties the resource map (library unload).
void clearEmbeddedResources();
// The bytes and count registered under exactly this name; false when there is none.
bool findEmbeddedResource(const CString& name, const uint8_t** data, int32_t* size);

class CResourceReader : public CPosInputStream {
public:
    CResourceReader() = default;
    ~CResourceReader() override;
    CResourceReader(const CResourceReader&) = delete;
    CResourceReader& operator=(const CResourceReader&) = delete;

    // Opens an embedded resource of this exact name, else the file of that path (read only).
    // Drops the reader of a previous open.
    [[nodiscard]] CError* open(const CString& name);

    // All forward to the opened reader; before a successful open they fail.
    const uint8_t* getDirectPointer() override;
    [[nodiscard]] CError* skip(int32_t count) override;
    [[nodiscard]] CError* read(void* destination, int32_t count) override;
    [[nodiscard]] CError* readAvailable(void* destination, int32_t* count) override;
    [[nodiscard]] CError* getPosition(uint64_t* position) override;
    [[nodiscard]] CError* setPosition(uint64_t position) override;
    [[nodiscard]] CError* getSize(uint64_t* size) override;

    // True when the opened resource is embedded (not a file).
    bool isEmbedded() const { return embedded; }

private:
    CPosInputStream* inner = nullptr;
    bool embedded = false;
};

} // namespace qel
