// The text view's data side: registration, attributes, text sources (title, value lists, dynamic lists,
// child paragraphs), tab groups and the font.
#include "TextViewTestSupport.h"

namespace qel::test {
namespace {

using TextViewData = TextViewTest;

TEST_F(TextViewData, TheTagMakesATextView) {
    CTextView* tv = loadTextView("");
    ASSERT_NE(tv, nullptr);
}

} // namespace
} // namespace qel::test
