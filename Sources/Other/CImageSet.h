// qel::CImageSet ("imgs"): a named collection of images by integer key (the frames of a knob, the
// states of a button, frame pieces, icons) with named frame ranges. Fonts are image sets keyed by
// character code (CFont.h).
//
// ".is" stream (little-endian): uint32_t version 1, then one NRPK block (id 0) whose payload is
//     uint32_t range count, per range {string name, uint32_t first, uint32_t last};
//     uint32_t image count, per image {uint32_t key, image record (CImage.h)}.
// The writer puts ranges in name order and images in ascending key order; the reader takes any
// order, a later range or image of the same name or key replacing the earlier one. A version other
// than 1 reads as an empty set without error.
//
// The layers keep pointers into the decompressed payload, which the set therefore holds until its
// next read or its destruction (clear keeps it). Keys are code points at most: a key above 0x10FFFF
// is a read error, so a damaged key cannot index negatively or size the image list to gigabytes.
//
// Threads: read and changed on the main thread while its resource object loads; renderer threads
// read images afterwards. No lock.
// Library: qel_graphics.
#pragma once

#include "Core/CDataSet.h"
#include "Core/CTreeMap.h"
#include "Other/CImage.h"

namespace qel {

constexpr char kErrImageSetBadKey[] = "@qelstr_CImageSet_read_BadKey Invalid image key %1.";
constexpr char kLogRangeNotFound[] = "Range not found <%s>";

// Largest image key (the largest code point).
constexpr uint32_t kMaxImageKey = 0x10FFFF;

struct TImageRange {
    uint32_t first = 0;
    uint32_t last = 0;
};

class CImageSet : public CDataSet {
public:
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kPayloadId = 0;

    CImageSet() = default;
    ~CImageSet() override;

    uint32_t getTypeId() const override { return kTypeImageSet; }
    // Replaces the whole set. On a failure what was read before it stays.
    [[nodiscard]] CError* read(CInputStream& stream) override;
    [[nodiscard]] CError* write(COutputStream& stream) override;

    // Deletes every image (last key first) and empties the ranges; the payload stays.
    void clear();
    // Stores an owned image at a key (0 to 0x10FFFF), deleting the one there before.
    void setImage(int32_t key, CImage* image);
    // First key of a named range; 0 when there is none (a missing non-empty name is logged).
    int32_t findRange(const CString& name) const;

    // The image at a key, or null.
    CImage* getImage(int32_t key) const { return key >= 0 && key < images.count ? images[key] : nullptr; }
    int32_t getImageCount() const { return images.count; }

    COwnedArray<CImage> images; // by key; null where the set holds no image
    CTreeMap<CString, TImageRange> ranges;
    CArray<uint8_t> payload; // the decompressed payload of the last read

protected:
    // Empties the set and reads what follows the version: the compressed block and its payload.
    [[nodiscard]] CError* readBody(CInputStream& stream);
    // Reads the payload bytes into ranges and images.
    [[nodiscard]] CError* readPayload();
};

} // namespace qel
