/*
 * Loads and saves images by integer key, with named key ranges, as a version word followed by one
 * compressed block. Reading goes from read through readBody, which unpacks into payload, to
 * readPayload, which fills ranges and images from it. The images are deleted before payload is
 * emptied or refilled, because their layers may point into it. write gathers the block's contents
 * in memory first, then compresses them in one call.
 */
#include "Other/CImageSet.h"

#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

#include <cstdio>

namespace qel {

CImageSet::~CImageSet() {
    clear();
}

void CImageSet::clear() {
    images.deleteAll();
    ranges.clear();
}

void CImageSet::setImage(int32_t key, CImage* image) {
    // A list of 3 given key 5 grows to 6; the new slots are null, so the delete below does nothing
    // for them.
    if (key >= images.count) images.setCountZeroed(key + 1);
    delete images[key];
    images[key] = image;
}

int32_t CImageSet::findRange(const CString& name) const {
    // A result of 0 can also be the start of a real range, so callers cannot tell a miss from it.
    if (const auto* node = ranges.find(name)) return int32_t(node->value.first);
    if (!name.isEmpty()) {
        const std::string text = name.toStdString();
        char line[256];
        std::snprintf(line, sizeof line, kLogRangeNotFound, text.c_str());
        writeConsole(line);
    }
    return 0;
}

CError* CImageSet::read(CInputStream& stream) {
    clear();
    payload.allocate(0);
    payload.count = 0;
    uint32_t version = 0;
    QEL_TRY(stream.readUInt32(&version));
    if (version != kVersion) return nullptr;
    QEL_TRY(readBody(stream));
    return nullptr;
}

CError* CImageSet::readBody(CInputStream& stream) {
    clear();
    payload.allocate(0);
    payload.count = 0;
    QEL_TRY(stream.readCompressedDataNRPK(payload, kPayloadId));
    QEL_TRY(readPayload());
    return nullptr;
}

CError* CImageSet::readPayload() {
    // The payload outlives the images, so their layers may point into it.
    CMemoryReaderStatic reader(payload.data, payload.count);
    uint32_t rangeCount = 0;
    QEL_TRY(reader.readUInt32(&rangeCount));
    for (uint32_t i = 0; i < rangeCount; ++i) {
        CString name;
        TImageRange range;
        QEL_TRY(reader.readString(name));
        QEL_TRY(reader.readUInt32(&range.first));
        QEL_TRY(reader.readUInt32(&range.last));
        ranges.findOrInsert(name)->value = range;
    }
    uint32_t imageCount = 0;
    QEL_TRY(reader.readUInt32(&imageCount));
    for (uint32_t i = 0; i < imageCount; ++i) {
        uint32_t key = 0;
        QEL_TRY(reader.readUInt32(&key));
        // Tested while still unsigned: 0xFFFFFFFF would become -1 in the cast below. The largest
        // key accepted gives a list of 1,114,112 slots.
        if (key > kMaxImageKey) return QEL_RAISE(kErrImageSetBadKey, key);
        auto* image = new CImage();
        if (CError* error = image->read(reader)) {
            // The set owns the image only after setImage, so a failed one is freed here.
            delete image;
            return QEL_WRAP(error);
        }
        setImage(int32_t(key), image);
    }
    return nullptr;
}

CError* CImageSet::write(COutputStream& stream) {
    QEL_TRY(stream.writeUInt32(kVersion));
    CWriteSeqBuffer out;
    QEL_TRY(out.writeUInt32(uint32_t(ranges.size())));
    for (const auto& node : ranges) {
        QEL_TRY(out.writeString(node.key));
        QEL_TRY(out.writeUInt32(node.value.first));
        QEL_TRY(out.writeUInt32(node.value.last));
    }
    // The count precedes the records, so null slots are left out beforehand: images at keys 2 and
    // 5 give 2, not 6.
    uint32_t stored = 0;
    for (const CImage* image : images)
        if (image) ++stored;
    QEL_TRY(out.writeUInt32(stored));
    for (int32_t key = 0; key < images.count; ++key) {
        if (!images[key]) continue;
        QEL_TRY(out.writeUInt32(uint32_t(key)));
        QEL_TRY(images[key]->write(out));
    }
    CArray<uint8_t> bytes;
    out.getData(bytes);
    QEL_TRY(stream.writeCompressedDataNRPK(bytes, kPayloadId));
    return nullptr;
}

} // namespace qel
