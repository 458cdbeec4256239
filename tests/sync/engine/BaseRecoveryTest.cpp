// The merge a note whose base is not known falls back on: the document's text with the note's
// lines it lacks put in, nothing removed and nothing added twice.
#include <gtest/gtest.h>

#include "sync/engine/BaseRecovery.h"

namespace inkslate {
namespace {

TEST(BaseRecoveryTest, KeepEveryLineAddsOnlyTheLinesTheDocumentLacks) {
    struct Case {
        const char* note;
        const char* document;
        const char* merged;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"", "a\nb\n", "a\nb\n"},                                  // an empty file removes nothing
        {"a\nb\n", "", "a\nb\n"},                                  // everything is new
        {"a\nb\n", "a\nb\n", "a\nb\n"},
        {"a\nlocal\nb\n", "a\nb\nremote\n", "a\nlocal\nb\nremote\n"},  // in place, after its line
        {"local\na\n", "a\nb\n", "local\na\nb\n"},
        {"a\nb\n", "a\nremote\nb\n", "a\nremote\nb\n"},            // a remote line stays
        {"a\nb\n", "b\na\n", "b\na\n"},                            // moved lines are not doubled
        {"x\nx\n", "x\n", "x\nx\n"},                               // as often as the note holds it
        {"x\n", "x\nx\n", "x\nx\n"},
        {"a\nnew", "a\n", "a\nnew"},                               // the end follows the last line's text
        {"a\nnew\n", "a", "a\nnew\n"},
        {"a", "a\nb\n", "a\nb\n"},
        {"\n\nlocal\n", "a\n", "\n\nlocal\na\n"},                  // blank lines are lines
        // Another editor changed the line ends: lines compare without them, and the lines put
        // in end as the document's do.
        {"a\r\nb\r\n", "a\nb\n", "a\nb\n"},
        {"a\nb\n", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\r\nlocal\r\nb\r\n", "a\nb\n", "a\nlocal\nb\n"},
        {"a\nlocal\n", "a\r\nb", "a\r\nlocal\r\nb"},
        {"a\rb\r", "a\nb\n", "a\nb\n"},
        {"a\xE2\x80\xA9" "b", "a\nb", "a\nb"},
        {"\xE2\x82\xAC\n", "a\n", "\xE2\x82\xAC\na\n"},                // only U+2029 of its lead byte ends a line
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keepEveryLine(c.note, c.document), c.merged) << "note \"" << c.note << "\", document \"" << c.document << "\"";
    }
}

}  // namespace
}  // namespace inkslate
