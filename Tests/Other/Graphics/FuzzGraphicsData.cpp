// libFuzzer entry point of the image-set, font and file-set readers: any bytes are read by each of
// the three from memory. A failure must carry a message; a set that reads must hold only layers that
// pass the layer check, whose pixel bytes are touched end to end, and must write and read back.
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CFileSet.h"
#include "Other/CFont.h"

#include <cstdint>
#include <cstdlib>

namespace {

volatile uint32_t sink;

void requireMessage(qel::CError* error) {
    if (error->lines.size() == 0 || error->lines[0]->isEmpty()) std::abort();
    delete error;
}

void touch(const uint8_t* bytes, int32_t size) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < size; ++i) sum += bytes[i];
    sink = sum;
}

void checkImages(const qel::CImageSet& set) {
    for (int32_t key = 0; key < set.getImageCount(); ++key) {
        const qel::CImage* image = set.getImage(key);
        if (!image) continue;
        for (const qel::CImageLayer* layer : image->layers) {
            if (qel::CError* error = layer->validate()) {
                delete error;
                std::abort();
            }
            touch(layer->getPixels(), layer->getPixelSize());
        }
    }
}

template <class Set> void readWriteBack(Set& set) {
    qel::CWriteSeqBuffer out;
    if (set.write(out)) std::abort();
    qel::CArray<uint8_t> bytes;
    out.getData(bytes);
    Set again;
    qel::CMemoryReaderStatic reader(bytes.data, bytes.count);
    if (qel::CError* error = again.read(reader)) {
        delete error;
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    {
        qel::CImageSet set;
        qel::CMemoryReaderStatic reader(data, int32_t(size));
        if (qel::CError* error = set.read(reader)) {
            requireMessage(error);
        } else {
            checkImages(set);
            readWriteBack(set);
        }
    }
    {
        qel::CFont font;
        qel::CMemoryReaderStatic reader(data, int32_t(size));
        if (qel::CError* error = font.read(reader)) {
            requireMessage(error);
        } else {
            checkImages(font);
            readWriteBack(font);
        }
    }
    {
        qel::CFileSet files;
        qel::CMemoryReader reader(data, int32_t(size)); // no direct pointers: the entries own copies
        if (qel::CError* error = files.read(reader)) {
            requireMessage(error);
        } else {
            for (int32_t i = 0; i < files.getSortedCount(); ++i) {
                uint32_t bytes = 0;
                touch(files.getFile(files.getSorted(i).id, &bytes), int32_t(bytes));
            }
            readWriteBack(files);
        }
    }
    return 0;
}
