#include <gtest/gtest.h>

#include <string>

#include "sync/merge/TextMerge.h"

using inkslate::TextMerge;

// Where both sides wrote lines of one stretch, they stand in the order the document's merge of
// characters holds them at both heads together, so that joins of any grouping write the same
// order and a later join reads no move; where the document's order would change a side's own
// order, or it does not hold the lines once each, the merge's own order stands.
TEST(InsertionOrderTest, LinesBothSidesWroteTakeTheDocumentsOrderWhereItKeepsEachSides) {
    struct Case {
        const char* what;
        const char* base;
        const char* ours;
        const char* theirs;
        const char* document;
        const char* merged;
    };
    const Case cases[] = {
        {"lines put in at one point, the document's order", "top\nend\n", "top\na\nend\n", "top\nb\nend\n", "top\nb\na\nend\n",
         "top\nb\na\nend\n"},
        {"the other order", "top\nend\n", "top\na\nend\n", "top\nb\nend\n", "top\na\nb\nend\n", "top\na\nb\nend\n"},
        {"an item replaced where the other typed after it", "milk\nw2r2\ntea\n", "milk\nw4r6\ntea\n", "milk\nw2r2\nw2r6\ntea\n",
         "milk\nw2r6\nw4r6\ntea\n", "milk\nw2r6\nw4r6\ntea\n"},
        {"as the merge orders it", "milk\nw2r2\ntea\n", "milk\nw4r6\ntea\n", "milk\nw2r2\nw2r6\ntea\n",
         "milk\nw4r6\nw2r6\ntea\n", "milk\nw4r6\nw2r6\ntea\n"},
        {"an order that breaks a side's own", "milk\nw2r2\ntea\n", "milk\nw4r6\ntea\n", "milk\nw2r2\nw2r6\nw2r7\ntea\n",
         "milk\nw2r7\nw4r6\nw2r6\ntea\n", "milk\nw4r6\nw2r6\nw2r7\ntea\n"},
        {"a line the document holds twice leads no run", "milk\nw2r2\ntea\n", "milk\nw4r6\ntea\n", "milk\nw2r2\nw2r6\ntea\n",
         "milk\nw2r6\nw4r6\nw4r6\ntea\n", "milk\nw4r6\nw2r6\ntea\n"},
        // Each wrote over a blank line, keeping its line end: the document holds the two on one line.
        {"lines on one line of the document", "top\n\nend\n", "top\nw4r6\nend\n", "top\nw2r6\nend\n", "top\nw4r6w2r6\nend\n",
         "top\nw4r6\nw2r6\nend\n"},
        {"one side's lines on one line with the other's", "top\n\nend\n", "top\nw4r6\nw4r7\nend\n", "top\nw2r6\nend\n",
         "top\nw4r6\nw4r7w2r6\nend\n", "top\nw4r6\nw4r7\nw2r6\nend\n"},
        {"a line the document holds twice within its lines leads no run", "top\n\nend\n", "top\nw4r6\nend\n", "top\nw2r6\nend\n",
         "top\nw4r6w2r6w4r6\nend\n", "top\nw2r6\nw4r6\nend\n"},
        {"a line joined from two and edited holds both sides' lines within it, and tells no order", "one\ntwo\nend\n",
         "one two\nend\n", "one\ntwo!\nend\n", "one two!\nend\n", "one\ntwo!\none two\nend\n"},
        {"a document that is not known", "milk\nw2r2\ntea\n", "milk\nw4r6\ntea\n", "milk\nw2r2\nw2r6\ntea\n", "",
         "milk\nw4r6\nw2r6\ntea\n"},
    };
    for (const Case& c : cases) {
        for (const bool oursFirst : {true, false}) {
            const char* one = oursFirst ? c.ours : c.theirs;
            const char* other = oursFirst ? c.theirs : c.ours;
            int reads = 0;
            const auto document = [&] {
                ++reads;
                return std::string(c.document);
            };
            EXPECT_EQ(TextMerge::merge(c.base, one, other, {}, {}, document), c.merged) << c.what << (oursFirst ? "" : ", theirs first");
            EXPECT_LE(reads, 1) << c.what;
        }
    }
}

// Where only one side wrote lines of a stretch, the document is not read: they stand as it
// wrote them.
TEST(InsertionOrderTest, TheDocumentIsReadOnlyWhereBothSidesWroteLines) {
    int reads = 0;
    const auto document = [&] {
        ++reads;
        return std::string("top\nb\na\nend\n");
    };
    EXPECT_EQ(TextMerge::merge("top\nx\nend\n", "top\na\nb\nend\n", "top\nend\n", {}, {}, document), "top\na\nb\nend\n");
    EXPECT_EQ(reads, 0);
}
