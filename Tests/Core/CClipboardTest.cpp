/*
 * Checks that text set on the clipboard comes back unchanged and that raw clipboard bytes decode
 * to the right characters. The first test goes through the default backend, the second swaps in an
 * empty memory backend, and the third calls decode directly with UTF-8, Latin-1 and UTF-16 bytes.
 * The target strings start with old text, so a result that fails to replace it shows up.
 */
#include "Core/CClipboard.h"

#include "Platform/Clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using qel::CClipboard;
using qel::CString;

// Packs 16-bit units into bytes in the host's byte order.
std::string utf16(std::initializer_list<uint16_t> units) {
    std::string bytes(units.size() * 2, '\0');
    size_t i = 0;
    for (uint16_t u : units) std::memcpy(bytes.data() + 2 * i++, &u, 2);
    return bytes;
}

// Without a display the clipboard is an in-process store: copy and paste inside the editor work.
TEST(CClipboard, RoundTripWithoutADisplay) {
    unsetenv("DISPLAY");
    CString text("stale");
    for (const char* sample : {"", "Tape 1", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac 5 \xf0\x9f\x8e\xb5"}) {
        CString written;
        written.fromUTF8Z(sample);
        CClipboard::setText(written);
        CClipboard::getText(text);
        EXPECT_EQ(text, written) << sample;
        EXPECT_EQ(text.isWide(), written.isWide()) << sample;
    }
}

TEST(CClipboard, EmptyClipboardGivesEmptyText) {
    auto empty = plat::makeMemoryClipboard();
    CClipboard::useBackend(empty.get());
    CString text("old");
    CClipboard::getText(text);
    EXPECT_TRUE(text.isEmpty());
    // The backend is lent as a plain pointer, so it is taken out again before empty goes out of
    // scope.
    CClipboard::useBackend(nullptr);
}

TEST(CClipboard, DecodesEachKindOfText) {
    using K = plat::ClipboardTextKind;
    struct Case {
        K kind;
        std::string bytes;
        std::vector<int32_t> chars;
        // Expected once a character passes 0xFF: 'h', 0xFF stays narrow, 'h', 0x100 does not. The
        // pair 0xD83C, 0xDFB5 becomes 0x10000 + 0x3C * 0x400 + 0x3B5 = 0x1F3B5.
        bool wide;
    } cases[] = {
        {K::Utf8, "abc", {'a', 'b', 'c'}, false},
        {K::Utf8, "\xc3\xa9\xe2\x82\xac", {0xE9, 0x20AC}, true},
        {K::Latin1, "caf\xe9", {'c', 'a', 'f', 0xE9}, false},
        {K::Latin1, std::string("a\0b", 3), {'a'}, false},
        {K::Utf16, utf16({'h', 0xFF}), {'h', 0xFF}, false},
        {K::Utf16, utf16({'h', 0x100}), {'h', 0x100}, true},
        // A surrogate pair is one character; a lone surrogate stays a unit of its own.
        {K::Utf16, utf16({0xD83C, 0xDFB5, 'x'}), {0x1F3B5, 'x'}, true},
        {K::Utf16, utf16({0xD83C, 'x'}), {0xD83C, 'x'}, true},
        {K::Utf16, utf16({'a', 0, 'b'}), {'a'}, false},
        {K::Utf16, std::string("a\0b", 3), {'a'}, false}, // odd byte count: the last byte is dropped
    };
    int n = 0;
    for (const Case& c : cases) {
        CString text("x");
        CClipboard::decode(plat::ClipboardText{c.kind, c.bytes}, text);
        // Stops the test on a wrong length, because the loop below indexes chars by the text's
        // length.
        ASSERT_EQ(text.length(), int32_t(c.chars.size())) << n;
        for (int32_t i = 0; i < text.length(); ++i)
            EXPECT_EQ(text.charAt(i), c.chars[size_t(i)]) << n << ":" << i;
        EXPECT_EQ(text.isWide(), c.wide) << n;
        ++n;
    }
}

} // namespace
