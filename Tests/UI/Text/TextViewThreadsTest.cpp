// A text view drawn by several tile workers at once: a list with a selected, a hovered and a disabled
// row, a selection and a caret inverted over the text, and the removal glyph, prepared once on the main
// thread (as the renderer's frame preparation does) and drawn by four workers taking the tiles of the
// window from a shared counter, gives the same pixels as one thread drawing tile after tile.
#include "TextViewTestSupport.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

constexpr int32_t kWindowWidth = 200, kWindowHeight = 100;
constexpr int32_t kTileWidth = 48, kTileHeight = 24;
constexpr int32_t kWorkers = 4;

using TextViewThreads = TextViewTest;

std::vector<std::unique_ptr<TTestTile>> makeTiles() {
    std::vector<std::unique_ptr<TTestTile>> tiles;
    for (int32_t y = 0; y < kWindowHeight; y += kTileHeight)
        for (int32_t x = 0; x < kWindowWidth; x += kTileWidth)
            tiles.push_back(std::make_unique<TTestTile>(x, y, std::min(kTileWidth, kWindowWidth - x),
                                                        std::min(kTileHeight, kWindowHeight - y),
                                                        kTextBackground));
    return tiles;
}

TEST_F(TextViewThreads, FourWorkersDrawWhatOneThreadDraws) {
    std::string children;
    for (int32_t i = 0; i < 20; ++i)
        children += "<ui:textview-p name=\"p\" content=\"" + std::string(i == 4 ? "[N/A]" : "") + "row " +
                    std::to_string(i) + " with some text\"/>";
    CTextView* tv = loadTextView(
        "is-paragraph-selectable=\"true\" is-paragraph-hoverable=\"true\" is-paragraph-removable=\"true\" "
        "remove-paragraph-image-set=\"shared::is.button\" remove-paragraph-glyph=\"Remove\" "
        "text-color=\"Text\" paragraph-select-color=\"Select\" paragraph-select-text-color=\"SelectText\" "
        "paragraph-hover-color=\"Hover\" disabled-paragraph-opacity=\"0.4\" selected-paragraph=\"2\" "
        "height=\"100\"",
        children);
    ASSERT_NE(tv, nullptr);
    tv->wrapper->hoverParagraph = 3;
    TTextPos from, to;
    tv->wrapper->setCaretPos(5, 2, from, false, true, false);
    tv->wrapper->setCaretPos(6, 4, to, false, true, false);
    tv->wrapper->selAnchor = from;
    tv->wrapper->extendSelectionTo(to);
    tv->wrapper->caretVisible = true;
    tv->updateTextDecorations();
    ASSERT_TRUE(prepare(tv));
    ASSERT_GT(tv->removeGlyphRect[2], 0);

    auto serial = makeTiles();
    for (auto& t : serial) drawViewInTile(tv, t->tile);

    auto parallel = makeTiles();
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int32_t w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (size_t i = next++; i < parallel.size(); i = next++) drawViewInTile(tv, parallel[i]->tile);
        });
    for (auto& worker : workers) worker.join();

    bool drewSomething = false;
    for (size_t i = 0; i < serial.size(); ++i) {
        const TRectI& r = serial[i]->tile.window;
        for (int32_t y = r.y; y < r.y + r.h; ++y)
            for (int32_t x = r.x; x < r.x + r.w; ++x) {
                ASSERT_EQ(parallel[i]->at(x, y), serial[i]->at(x, y)) << "pixel " << x << ", " << y;
                drewSomething |= serial[i]->at(x, y) != kTextBackground;
            }
    }
    EXPECT_TRUE(drewSomething);
}

} // namespace
} // namespace qel::test
