/*
 * Copies plain text between CString objects and a clipboard back end. Reads and writes both ask
 * backend() for their target on every call, which is the installed override or else the system
 * clipboard. A read passes its raw bytes through decode, which picks the conversion by the kind
 * the back end reported; a write hands over a standard string and needs no such step. The override
 * pointer is the state shared between calls, and it is atomic.
 */
#include "Core/CClipboard.h"

#include "Platform/Clipboard.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace qel {

namespace {

std::atomic<plat::ClipboardBackend*> gBackendOverride{nullptr};

plat::ClipboardBackend& backend() {
    // Loaded once, so the null test and the dereference see the same pointer even if useBackend
    // stores another meanwhile.
    plat::ClipboardBackend* chosen = gBackendOverride.load();
    return chosen ? *chosen : plat::systemClipboard();
}

} // namespace

void CClipboard::useBackend(plat::ClipboardBackend* chosen) {
    gBackendOverride.store(chosen);
}

void CClipboard::decode(const plat::ClipboardText& data, CString& text) {
    const std::string& bytes = data.bytes;
    switch (data.kind) {
    case plat::ClipboardTextKind::Utf8:
        text.fromUTF8(bytes.data(), int32_t(bytes.size()));
        return;
    case plat::ClipboardTextKind::Latin1: {
        // One character per byte; like the other forms the text ends at a 0.
        const size_t n = strnlen(bytes.data(), bytes.size());
        text = emptyString;
        std::memcpy(text.setLength(int32_t(n), false), bytes.data(), n);
        return;
    }
    case plat::ClipboardTextKind::Utf16: {
        // An odd last byte is ignored: 5 bytes give 2 units.
        const size_t unitCount = bytes.size() / 2;
        std::vector<int32_t> chars;
        chars.reserve(unitCount + 1);
        bool wide = false;
        for (size_t i = 0; i < unitCount; ++i) {
            uint16_t unit;
            std::memcpy(&unit, bytes.data() + 2 * i, 2);
            int32_t c = unit;
            // A surrogate without its partner stays a character of its own.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < unitCount) {
                uint16_t low;
                std::memcpy(&low, bytes.data() + 2 * (i + 1), 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    c = 0x10000 + ((int32_t(unit) - 0xD800) << 10) + (int32_t(low) - 0xDC00);
                    ++i;
                }
            }
            if (c == 0) break; // the text ends at a 0 unit
            wide = wide || c > 255;
            chars.push_back(c);
        }
        if (wide) {
            chars.push_back(0);
            text.assignWide(chars.data());
        } else {
            text = emptyString;
            uint8_t* out = static_cast<uint8_t*>(text.setLength(int32_t(chars.size()), false));
            for (size_t i = 0; i < chars.size(); ++i) out[i] = uint8_t(chars[i]);
        }
        return;
    }
    }
}

void CClipboard::getText(CString& text) {
    text = emptyString;
    plat::ClipboardText data;
    if (backend().readText(data)) decode(data, text);
}

void CClipboard::setText(const CString& text) {
    backend().writeText(text.toStdString());
}

} // namespace qel
