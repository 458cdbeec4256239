#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sync/merge/TextMerge.h"
#include "tests/sync/merge/NoteLines.h"
#include "tests/support/MegabyteMarkdown.h"

using inkslate::TextMerge;
using inkslate::test::NoteLines;
using inkslate::test::megabyteMarkdown;
using inkslate::test::withEvery;

namespace {

struct MergeCase {
    const char* what;
    const char* base;
    const char* ours;
    const char* theirs;
    const char* merged;
    // With the sides swapped; null where that gives the same text.
    const char* swapped = nullptr;
};

void expectMerges(const MergeCase& each) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(TextMerge::merge(each.base, each.ours, each.theirs), each.merged);
    const char* swapped = each.swapped ? each.swapped : each.merged;
    EXPECT_EQ(TextMerge::merge(each.base, each.theirs, each.ours), swapped);
}

}  // namespace

TEST(TextMergeTest, LinesKeepTheirPlaceBesideTheOtherSidesEdits) {
    const MergeCase cases[] = {
        {"added under an edited line", "- milk\n- bread\n", "- milk\n- butter\n- bread\n", "- milk, 2 l\n- bread\n",
         "- milk, 2 l\n- butter\n- bread\n"},
        {"added above an edited line", "- milk\n- bread\n", "- milk\n- butter\n- bread\n", "- milk\n- bread, brown\n",
         "- milk\n- butter\n- bread, brown\n"},
        {"step added under a numbered step", "intro\nstep one\nend\n", "intro\nstep one\nstep two\nend\n",
         "intro\n1. step one\nend\n", "intro\n1. step one\nstep two\nend\n"},
        {"added above a line written over", "first\nline 88 typed on 3\nlast\n",
         "first\nadded\nline 88 typed on 3\nlast\n", "first\nline 104 typed on 3\nlast\n",
         "first\nadded\nline 104 typed on 3\nlast\n"},
        {"edits of neighbouring lines", "a\nb\nc\n", "A\nb\nc\n", "a\nB\nc\n", "A\nB\nc\n"},
        {"moved away from an edit", "a\nb\nc\nd\n", "d\na\nb\nc\n", "a\nB\nc\nd\n", "d\na\nB\nc\n"},
        {"split beside an edit", "a\none two\nz\n", "a\none\ntwo\nz\n", "a\none two\nZ\n", "a\none\ntwo\nZ\n"},
        {"joined, a line added below", "one\ntwo\n", "one two\n", "one\ntwo\nthree\n", "one two\nthree\n"},
        {"indented beside an edit", "- a\n- b\n", "- a\n  - b\n", "- a!\n- b\n", "- a!\n  - b\n"},
        {"added at the end beside an edit", "a\nb\n", "a\nb\nc\n", "A\nb\n", "A\nb\nc\n"},
        {"line removed beside an edit", "a\nb\nc\n", "a\nc\n", "a\nb\nC\n", "a\nC\n"},
        {"a blank line removed between lines the other edited", "a\n\nb\n", "a zK1\n\nb zK2\n", "a\nb\n", "a zK1\nb zK2\n"},
        // Each side kept one copy of a line the base holds twice: one stands.
        {"a copy kept by each side", "step\nstep\n\n", "step\n", "rule\nstep\n\n", "rule\nstep\n"},
        // Each side removed another copy where git takes the change, and the merge conflicts
        // elsewhere: one copy stands, as each side still holds one.
        {"each side removed another copy, a conflict elsewhere", "# Shop\n\n- milk\n- tea\n- milk\n",
         "# Shop A\n\n- tea\n- milk\n", "# Shop B\n\n- milk\n- tea\n", "# Shop A\n# Shop B\n\n- milk\n- tea\n"},
        // The same where one side removed its copy beside the other's edit, the other cleanly.
        {"a copy kept by each side, one removed beside an edit", "X\na\nb\nc\nd\nX\n", "X\na\nb\nc\nD\n", "a\nb\nc\nd!\nX\n",
         "a\nb\nc\nD\nd!\nX\n"},
        // A line one side moved and the other removed goes, and leaves no line behind that a
        // blank line the other moved could stand for: the blank line stays.
        {"a blank line moved beside a line moved and removed", "R\n\nF\n", "F\n\n", "\nR\n", "\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

TEST(TextMergeTest, TheSameEditOnBothSidesCountsOnce) {
    const MergeCase cases[] = {
        {"identical sides", "a\n", "b\nc\n", "b\nc\n", "b\nc\n"},
        {"check box, another line edited", "- [ ] milk\n- eggs\n", "- [x] milk\n- eggs, 6\n", "- [x] milk\n- eggs\n",
         "- [x] milk\n- eggs, 6\n"},
        {"check box, a line added below", "- [ ] milk\n", "- [x] milk\n- eggs\n", "- [x] milk\n",
         "- [x] milk\n- eggs\n"},
        // Ours moved the box down and ticked it, theirs ticked it in place: one tick, moved.
        {"moved and ticked, ticked in place", "- [ ] eggs\n- [ ] milk\n", "- [ ] milk\n- [x] eggs\n", "- [x] eggs\n",
         "- [x] eggs\n"},
        {"typo, and more in the line", "I saw teh cat.\n", "I saw the cat.\n", "I saw the cat!\n", "I saw the cat!\n"},
        {"line added below, one more after", "a\n", "a\nb\n", "a\nb\nc\n", "a\nb\nc\n"},
        {"line removed on both", "a\nb\nc\n", "a\nc\n", "a\nc\nd\n", "a\nc\nd\n"},
        {"line added below, the line above edited there too", "a\n", "a\nb\n", "A\nb\n", "A\nb\n"},
        {"line added above, the line below edited there too", "a\n", "b\na\n", "b\nA\n", "b\nA\n"},
        // Headings turned into a section of items on both sides, each with other changes: every
        // line both wrote stands once.
        {"a stretch rewritten alike on both sides",
         "# Books\nIntro.\n#### [Italian : Free books](it.md)\n#### [French : Free books](fr.md)\n#### [German : Free books](de.md)\n## End\nx\n",
         "# Books\nIntro, now.\n### In Other Languages\n+ Italian: [github](it.md)\n+ French: [github](fr.md)\n+ German: [github](de.md)\n"
         "+ Dutch: [github](nl.md)\n## End\nx\n",
         "# Books\nIntro, then.\n### In Other Languages\n+ Italian: [github](it.md)\n+ French: [gitlab](fr.md)\n+ German: [github](de.md)\n"
         "## End\ny\n",
         "# Books\nIntro, now.\nIntro, then.\n### In Other Languages\n+ Italian: [github](it.md)\n+ French: [github](fr.md)\n"
         "+ French: [gitlab](fr.md)\n+ German: [github](de.md)\n+ Dutch: [github](nl.md)\n## End\ny\n"},
        // Both wrote one line where git's text holds it, one side as an edit of a line the other
        // removed beside a line it edited.
        {"a line both wrote, one as an edit of a line the other removed", "- review the for\n- ideas call call call\n\n",
         "+ review the for: [link](4)\n", "+ ideas zB1 call call call: [link](5)\n+ review the for: [link](4)\n",
         "+ ideas zB1 call call call: [link](5)\n+ review the for: [link](4)\n"},
        // The same edit made on both sides, one side keeping blank lines around it where another
        // line stood: each read the other's copy as a move, and both went.
        {"the same edit, blank lines kept around it on one side", "Trip team.\n\n---\n\n", "+ Trip team.: [link](18)\n",
         "\n+ Trip team.: [link](18)\n\n", "+ Trip team.: [link](18)\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

TEST(TextMergeTest, EditsInsideOneLineMergeByWords) {
    const MergeCase cases[] = {
        {"word typed after a replaced word", "hello\n", "hello there\n", "Hello\n", "Hello\nhello there\n"},
        {"title fixed while typed after", "Tilte\nbody\n", "Tilte here\nbody\n", "Title\nbody\n", "Tilte here\nTitle\nbody\n"},
        {"different words", "The quick brown fox.\n", "The quick red fox.\n", "The slow brown fox jumps.\n",
         "The slow red fox jumps.\n"},
        {"words added and replaced", "buy milk and eggs\n", "buy oat milk and eggs\n", "get milk and brown eggs\n",
         "get oat milk and brown eggs\n"},
        {"additions at one place stay whole", "## Jobs\n", "## Jobs for Saturday\n", "## Jobs this week\n", "## Jobs for Saturday\n## Jobs this week\n"},
        {"the same word added on both", "a b\n", "a x b\n", "a x b!\n", "a x b!\n"},
        {"indent and an edit of one line", "- b item\n", "  - b item\n", "- b item, done\n", "  - b item, done\n"},
        // One side also added or removed a line beside the line both edited.
        {"a line added beside", "a\nX 6.0\nb\n", "a\nv62 X 6.0\nnew 1\nb\n", "a\nX 6.0 v43\nb\n",
         "a\nv62 X 6.0 v43\nnew 1\nb\n"},
        {"the line beside removed", "a\nX 6.0\nc\nb\n", "a\nv62 X 6.0\nb\n", "a\nX 6.0 v43\nc\nb\n",
         "a\nv62 X 6.0 v43\nb\n"},
        {"lines added above it on both", "a\nX 6.0\nb\n", "a\nnew\nv62 X 6.0\nb\n", "a\nzz\nX 6.0 v43\nb\n", "a\nnew\nzz\nv62 X 6.0 v43\nb\n"},
        {"several lines edited in place", "one a\ntwo b\n", "one A\ntwo B\n", "One a\nTwo b\n", "One A\nTwo B\n"},
        {"characters of several bytes", "caf\u00e9 na\u00efve\n", "caf\u00e9 na\u00eff\n", "Caf\u00e9 na\u00efve\n",
         "Caf\u00e9 na\u00eff\n"},
        {"CRLF line", "the quick fox\r\nend\r\n", "the slow fox\r\nend\r\n", "the quick dog\r\nend\r\n",
         "the slow dog\r\nend\r\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

// Words as ICU finds them: scripts written without spaces merge by their words, and no word is
// cut inside a grapheme cluster, so a cluster changed differently on both sides keeps both lines.
TEST(TextMergeTest, WordsOfEveryScriptMergeAsWords) {
    const MergeCase cases[] = {
        {"Chinese, edits at both ends", "今天天气很好我们去公园\n", "今天天气不好我们去公园\n",
         "今天天气很好我们去公园吧\n", "今天天气不好我们去公园吧\n"},
        {"Chinese, one word changed differently", "今天天气很好我们去公园\n", "今天天气不好我们去公园\n",
         "今天天气真好我们去公园\n", "今天天气不好我们去公园\n今天天气真好我们去公园\n"},
        {"Japanese with kana", "今日は天気がいいので公園に行きます\n", "今日は天気がいいので海に行きます\n",
         "明日は天気がいいので公園に行きます\n", "明日は天気がいいので海に行きます\n"},
        {"Japanese, one word changed differently", "今日は公園に行きます\n", "今日は海に行きます\n",
         "今日は山に行きます\n", "今日は山に行きます\n今日は海に行きます\n"},
        {"emoji ZWJ sequence beside an edit", "we \U0001F468\u200D\U0001F469\u200D\U0001F467 go\n",
         "we \U0001F468\u200D\U0001F469\u200D\U0001F466 go\n", "we \U0001F468\u200D\U0001F469\u200D\U0001F467 went\n",
         "we \U0001F468\u200D\U0001F469\u200D\U0001F466 went\n"},
        {"emoji ZWJ sequence changed differently", "we \U0001F468\u200D\U0001F469\u200D\U0001F467 go\n",
         "we \U0001F468\u200D\U0001F469\u200D\U0001F466 go\n", "we \U0001F469\u200D\U0001F469\u200D\U0001F467 go\n", "we 👨‍👩‍👦 go\nwe 👩‍👩‍👧 go\n"},
        {"combining accent added beside an edit", "the cafe is open\n", "the cafe\u0301 is open\n",
         "the cafe is closed\n", "the cafe\u0301 is closed\n"},
        {"combining accents changed differently", "a cafe\u0301 b\n", "a cafe\u0301\u0302 b\n", "a cafe\u0300 b\n", "a cafè b\na café̂ b\n"},
        {"Arabic words", "مرحبا بالعالم الجميل\n", "أهلا بالعالم الجميل\n", "مرحبا بالعالم الكبير\n",
         "أهلا بالعالم الكبير\n"},
        {"Hebrew words", "שלום עולם יפה\n", "שלום לכל העולם יפה\n", "שלום עולם גדול\n", "שלום לכל העולם גדול\n"},
        {"CRLF line of Chinese", "今天天气很好我们去公园\r\nend\r\n", "今天天气不好我们去公园\r\nend\r\n",
         "今天天气很好我们去公园吧\r\nend\r\n", "今天天气不好我们去公园吧\r\nend\r\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

TEST(TextMergeTest, LinesChangedDifferentlyOnBothSidesStayWhole) {
    const MergeCase cases[] = {
        {"words removed around words added", "keep this sentence whole\n", "keep whole\n",
         "keep this B-inside sentence whole\n", "keep this B-inside sentence whole\nkeep whole\n"},
        // A line of one word written over (its word and its marks gone) is no edit of it.
        {"a line of one word written over", "# List\n- [ ] milk |\n", "# List\n| day | task |\n", "# List\n- [ ] milk | 2 l\n",
         "# List\n- [ ] milk | 2 l\n| day | task |\n"},
        {"one word replaced differently", "a\nthe quick fox\nz\n", "a\nthe slow fox\nz\n", "a\nthe fast fox\nz\n", "a\nthe fast fox\nthe slow fox\nz\n"},
        {"removed where edited", "first\nline 50 typed on 0\nlast\n", "first\nlast\n",
         "first\nline 58 typed on 3\nlast\n", "first\nline 58 typed on 3\nlast\n"},
        {"paragraph removed while edited inside", "intro\n\npara one\npara two\npara three\n\nend\n",
         "intro\n\nend\n", "intro\n\npara one\npara 2\npara three\n\nend\n", "intro\n\npara 2\n\nend\n"},
        // The blank line that set the edited paragraph apart stays, so it stays a paragraph of its own.
        {"paragraph and its blank line removed while edited", "Friday.\n\nRemove or edit this line please.\n\nLast line stays.\n",
         "Friday.\n\nLast line stays.\n", "Friday.\n\nRemove or edit this line please. Edited on B.\n\nLast line stays.\n",
         "Friday.\n\nRemove or edit this line please. Edited on B.\n\nLast line stays.\n"},
        {"replaced and removed around", "a\nx 1\nx 2\nz\n", "a\nx 3\nz\n", "a\nx 2\nx 4\nz\n", "a\nx 3\nx 4\nz\n"},
        // The line ours edited looks like the heading ours removed, but stands in place of its own
        // base line: no move of the heading, whose edit stays whole where it stood.
        {"removed where edited, beside a look-alike edit", "## notes (column storage)\nmiddle\nan actor column is stored\n",
         "middle\nan actor column is stored, checked\n", "## notes (column storage) today\nmiddle\n",
         "## notes (column storage) today\nmiddle\nan actor column is stored, checked\n"},
        // Split or joined on one side, words edited on the other: both versions whole.
        {"split where the line was edited", "one two\n", "one\ntwo\n", "one two three\n", "one\ntwo\none two three\n"},
        {"joined where a line was edited", "one\ntwo\nend\n", "one two\nend\n", "one\ntwo!\nend\n", "one\ntwo!\none two\nend\n"},
        // Lines that stand where other lines were are no edits of them: not merged by words.
        {"lines put in place of others", "base 0\nbase 1\nbase 2\nend\n", "ours 9\nours 10\n- [x] base 0\nend\n",
         "- [x] base 0\nbase 1\nbase 2\nend\n", "ours 9\nours 10\n- [x] base 0\nend\n"},
        // A line moved on one side and edited on the other: the edit goes where the line went.
        {"moved where edited", "a\nb\nc\n", "b\nc\na\n", "A\nb\nc\n", "b\nc\nA\n"},
        {"moved down past an edited line", "a\nb\nc\nd\n", "b\nc\na\nd\n", "a!\nb\nc\nd!\n", "b\nc\na!\nd!\n"},
        // Words put in at one point whose pieces would meet in a mark glued to a word: no merge.
        {"words at one point glued by a mark", "| a | built |\n", "| a | client built; of the engine |\n",
         "| a | client built, engine not yet |\n", "| a | client built, engine not yet |\n| a | client built; of the engine |\n"},
        // Short words typed on ("the", "then"; "not", "notes") make no edit of a line rewritten whole.
        {"a line rewritten whole", "  it (documents, then notes, then state).\n",
         "  that shares nothing costs O((n + m) D). Bytes that are not UTF-8 are refused before the first\n",
         "  it (documents, then notes, then state). Work on the pass's worker that cannot stop at the\n", "  it (documents, then notes, then state). Work on the pass's worker that cannot stop at the\n  that shares nothing costs O((n + m) D). Bytes that are not UTF-8 are refused before the first\n"},
        {"a line rewritten whole, a letter typed on", "  every answer is exact, as above.\n",
         "  every member's headers ahead of the members, so that no header is read under a directive. A\n",
         "  every answer is exact, as above. Near the note's end\n", "  every answer is exact, as above. Near the note's end\n  every member's headers ahead of the members, so that no header is read under a directive. A\n"},
        // A side's line that is another base line as it was is that line, moved, not an edit;
        // also where it ends the text without a line end.
        {"another line moved to the end in place of an edited last line", "- [ ] eggs, 6\r\n- [ ] bread\r\n- [ ] eggs",
         "- [ ] bread\r\n- [ ] eggs, 6", "- [ ] bread\r\n- [ ] zB1 eggs", "- [ ] bread\r\n- [ ] eggs, 6\r\n- [ ] zB1 eggs"},
        {"a look-alike moved in place of an edited line", "| tea | 2 |\n| eggs | 2 |\n| tea | 3 |\n",
         "| eggs | 2 |\n| tea | 2 |\n", "| tea | 2 |\n| eggs | 2 |\n| tea | 3 zB0 |\n", "| eggs | 2 |\n| tea | 2 |\n| tea | 3 zB0 |\n"},
        // A line put in place of a base line, more alike to a base line near it, is no edit of it.
        {"a look-alike moved and edited in place of a line", "1. second\n2. first\n3. second step\n4. rest\n",
         "1. second zB1\n2. first\n3. zB0 second step\n4. rest\n", "3. second step zA1\n2. zD0 first\n4. rest zA0\n", "1. second zB1\n3. second step zA1\n2. zD0 first\n3. zB0 second step\n4. rest zA0\n"},
        // `## plan B` is as alike to `## plan`, which theirs removed, as to `# plan`: which one it
        // edited is a guess.
        {"an edit of one of two headings of the same words", "# plan\n\n## plan\n", "# new plan\n\n", "## plan B\n\n", "# new plan\n## plan B\n\n"},
        // So is one more alike to a base line just beyond the stretch git left in conflict: the
        // other side's edit of the line stands, the copy beside it.
        {"a look-alike beyond the conflict, edited in place of a line", "| eggs, 6 | 2 |\nx\n| eggs, 6 | 1 |\ny\n",
         "| eggs, 6 | 2 |\nx\n| eggs, new 6 | 2 |\ny\n", "| eggs, 6 | 2 |\nx\n| eggs, more 6 | 1 |\ny\n",
         "| eggs, 6 | 2 |\nx\n| eggs, more 6 | 1 |\n| eggs, new 6 | 2 |\ny\n"},
        {"a look-alike near, copied and edited in place of a line edited on the other side",
         "Book with with budget bed plan budget call.\nx\nGarden gym book with.\nGarden plan friday to.\ny\n",
         "Book with with budget bed plan budget call.\nx\nGarden zC1 gym book with.\nGarden plan zC0 friday to.\ny\n",
         "Book with with budget bed plan budget call.\nx\nzB0 Book with with budget bed plan budget call.\nGarden plan friday to. zB1\ny\n", "Book with with budget bed plan budget call.\nx\nzB0 Book with with budget bed plan budget call.\nGarden zC1 gym book with.\nGarden plan zC0 friday to. zB1\ny\n"},
        // A line the side moved as it was left no edit of it in its place; which line the
        // look-alike put there edits is a guess, so both versions stand.
        {"a line moved away, a look-alike edited in its place", "1. second\n2. check the oven\n3. second step\n",
         "3. second zA0 step\n2. check the oven\n1. second\n", "1. zB1 second\n2. check the oven\n3. zB2 zB0\n4. second step\n", "1. zB1 second\n3. second zA0 step\n2. check the oven\n1. second\n3. zB2 zB0\n4. second step\n"},
        // A fence's closing line, edited where it stands, is as alike to its opening one as an
        // edit of that: no move of the opening fence, whose edit stands where it was.
        {"a fence removed where edited, its closing fence edited", "```python\nx\n```\n", "x\n``` zA0\n",
         "zB2 ```python\nx\n```\n", "zB2 ```python\nx\n``` zA0\n"},
        // Each side moved another copy of a line the base holds twice into a stretch one side
        // rewrote: two copies, both stand.
        {"two copies of a line moved into a rewritten stretch", "alpha\nrow\nbravo\ncharlie one\ndelta two\necho\nrow\nfox\n",
         "alpha\nbravo\ncharlie one delta two\nrow\necho\nrow\nfox\n", "alpha\nrow\nbravo\nrow\ncharlie one!\ndelta two\necho\nfox\n",
         "alpha\nbravo\ncharlie one delta two\nrow\nrow\ncharlie one!\necho\nfox\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

TEST(TextMergeTest, AMovedLineEndsOnceWhereAMoverPutIt) {
    const MergeCase cases[] = {
        // Not a certain move where the side that ticked it holds the line as it was too: the
        // tick stays where it was made.
        {"moved, checked and added again", "- [ ] call Anna\n- [ ] buy milk\n", "- [ ] buy milk\n- [ ] call Anna\n",
         "- [x] call Anna\n- [ ] buy milk\n- [ ] call Anna\n", "- [x] call Anna\n- [ ] buy milk\n- [ ] call Anna\n"},
        // A line both sides took from one place and put in, as it was, each at a place of its
        // own: once, at the upper place, though git's clean text holds it twice.
        {"moved to two places", "a\nb\nc\nd\n", "d\na\nb\nc\n", "a\nd\nb\nc\n", "d\na\nb\nc\n"},
        {"an item cut and put back above and below another", "- alpha one\n- bravo two\n- charlie three\n- delta four\n- echo five\n",
         "- alpha one\n- charlie three\n- delta four\n- bravo two\n- echo five\n",
         "- alpha one\n- charlie three\n- delta four\n- echo five\n- bravo two\n",
         "- alpha one\n- charlie three\n- delta four\n- bravo two\n- echo five\n"},
        {"moved the same way", "a\nb\nc\n", "b\nc\na\n", "b\nc\na\n", "b\nc\na\n"},
        // A blank line moved with the line below it by one side and removed by the other stays
        // where git's clean text holds it.
        {"a blank line moved by one side, removed by the other", "\nb\nm1\nm2\n", "m1\nm2\n\nb\n", "b\nm1\nm2\n",
         "m1\nm2\n\nb\n"},
        // Ours moves the checklist's top rows down and writes the old place anew as a block;
        // theirs edits a line it moved: the edit stands once, where theirs wrote it.
        {"moved away from a block written anew, edited on the other side",
         "1. rest\n3. second\n- [x] call mom\n- [ ] milk\n- [ ] tea\n- [ ] tea\n- [ ] eggs\n",
         "1. zA0\n2. rest\n- [ ] tea\n- [ ] tea\n- [ ] eggs\n3. second\n- [x] call mom\n- [ ] milk\n",
         "3. second\n- [x] zB2 call mom\n", "1. zA0\n2. rest\n3. second\n- [x] zB2 call mom\n"},
        // Moved and ticked alike on both sides, in a conflict: one line.
        {"moved and ticked alike", "\n### Notes\n\n- [x] tea\n\n", "- [ ] tea\n", "- [ ] tea\n\n\n### Notes\nmore\n",
         "- [ ] tea\nmore\n"},

        {"moved down and to the end", "X\np\nq\nr\n", "p\nX\nq\nr\n", "p\nq\nr\nX\n", "p\nX\nq\nr\n"},
        {"moved, the line after it edited", "a\nb\nc\n", "b\na\nc\n", "a\nb\nC!\n", "b\na\nC!\n"},
        // Removing the line is the same change on both sides, and git puts the moved line in.
        {"moved where removed", "a\nb\nc\n", "b\nc\na\n", "b\nc\n", "b\nc\na\n"},
        // A blank line put in above a heading reads as the heading removed and put in again: the
        // other side removed it, and it stays removed.
        {"a removed heading, blank lines put in above it on the other side", "# list\n\n### Notes\n\n| day |\n",
         "# list\n## new\n\n\n### Notes\nmine\n| day |\n", "# list, later\n\n\ntheirs\n| day |\n",
         "# list, later\n## new\n\n\nmine\ntheirs\n| day |\n"},
        // Two moves that cross (ours takes c down to h, theirs h up to c): all three texts hold c
        // before h, and so does the merge; theirs' move stands, ours' gives way.
        {"two moves that cross", "a\nb\nc\nd\ne\nf\ng\nh\ni\n", "a\nb\ne\nnew\nf\ng\nc\nh\ni\n",
         "a\nb\nc\nd\nh\ne\nf\ng\ni\n", "a\nb\ne\nnew\nf\ng\nc\nh\ni\n"},
        // Both sides hold f before w, which both moved, against the base's order: so does the merge.
        {"moved by both past a line one side moved", "w\nx\nf\nm\ny\n", "x\nm\nf\ny\nw\n", "x\nf\nm\nw\ny\n", "x\nm\nf\ny\nw\n"},
        // Ours holds `bee` twice (an earlier join kept two moves of it), each copy after `fly`,
        // as theirs holds it: theirs' move of `fly` down stays before the copy ours put in there.
        {"moved past a line the other side holds twice", "top\nfly\nw\nq\nx\nm\nz\nbee\nend\n",
         "top\nfly\nw\nq\nbee\nx\nz\nend\nbee\n", "top\nw\nq\nT\nfly\nm\nz\nbee\nend\n", "top\nw\nq\nT\nfly\nbee\nz\nend\nbee\n"},
        // Ours holds `bee` twice (an earlier join kept two moves of it), theirs once, each copy
        // before `ant`; theirs moved `ant` up to where ours put the second copy: the copy stays
        // before it, and `ant` goes back beside the line ours has before it, as where ours moved
        // `bee` there.
        {"moved to where the other side put a second copy", "bee\ntop\nmid\nend\nant\n", "bee\ntop\nbee\nmid\nend\nant\n",
         "bee\ntop\nant\nmid\nend\n", "bee\ntop\nbee\nmid\nend\nant\n"},
        // Lines in another order than the base on both sides, each line once, in the order both
        // sides agree on (B before A on theirs, A before C on both).
        {"two lines added in different orders", "list\nfrom C\nfrom A\n", "list\nfrom A\nfrom C\n",
         "list\nfrom B\nfrom A\nfrom C\n", "list\nfrom B\nfrom A\nfrom C\n"},        // The moved line ends the text on the mover's side, without a line end: it comes back as
        // that line, never as the merge's own placeholder for it.
        {"moved to the end, no last line end", "- [x] rice\r\n- [ ] eggs, 6\r\n- [ ] rice\r\n",
         "- [ ] eggs, 6\r\n- [ ] rice", "- [x] eggs\r\n- [ ] eggs, 6\r\n- [x] rice zA0\r\n",
         "- [x] eggs\r\n- [ ] eggs, 6\r\n- [x] rice zA0"},
        // Both sides taking the line from its place is one change git merges cleanly, so only one
        // side's new place falls in a conflict: the line still stands once, where theirs put it.
        {"moved by both, ours into a conflict", "# notes soak for\n\n- book draft draft\n\n",
         "\n- book draft draft\n# notes soak for\n\n", "\n# notes soak for\n- book draft draft\n", "\n# notes soak for\n- book draft draft\n"},
        {"moved by both, ours to the top in a conflict", "### Notes\r\n\r\n1. first\r\n\r\n\r\n",
         "1. first\r\n### Notes\r\n\r\n\r\n\r\n", "\r\n\r\n\r\n1. first\r\n", "\r\n\r\n\r\n1. first\r\n"},
        {"moved by both, theirs into a conflict", "\r\n| eggs, 6 | 3 |\r\n| milk | 3 |\r\n\r\n| item | qty |\r\n",
         "| item | qty |\r\n\r\n| milk | 3 |\r\n\r\n\r\n", "\r\n| item | qty |\r\n| milk | 3 |\r\n\r\n\r\n", "| item | qty |\r\n\r\n| milk | 3 |\r\n\r\n\r\n"},
        // Both moved it, theirs swapping it with the heading: read line by line, theirs writes
        // it over the heading, out of the conflict git has it in. Once, where git's clean text
        // has it; so too where blank lines realigned take a copy out of git's conflict.
        {"moved by both, one side swapping it with a heading", "\n## to plan\n\n> L\n\n---\n", "> L\n\n## to plan\n\n---",
         "\n> L\n\n## to plan\n\n---\n", "> L\n\n\n## to plan\n---"},
        {"moved by both, one copy in git's conflict", "\n\n\ndef total(items):\n```\n\n", "def total(items):\n\n\n\n",
         "\n```\n\ndef total(items):\n", "def total(items):\n\n\n"},
        {"moved by both, one copy in git's conflict, a heading", "\n## later\n| call mom | 2 |\n\n- read later a and\n\n\n",
         "| call mom | 2 |\n\n## later\n\n\n", "\n- read later a and\n\n## later\n", "\n\n## later\n"},
        {"moved by both, one copy in git's conflict, CR LF", "\r\n- team\r\n\r\n\r\n\r\n\r\n\r\n\r\n1. second step\r\n\r\n",
         "- team\r\n\r\n1. second step\r\n\r\n\r\n\r\n", "\r\n\r\n1. second step\r\n\r\n\r\n\r\n\r\n\r\n", "\r\n\r\n1. second step\r\n\r\n\r\n"},
        // Both moved it, each beside a line both put in, in another order: once.
        {"moved by both beside a line both put in", "- [x] tea\n- [ ] call mom\n- [x] tea\n",
         "- [x] tea\n- [x] tea\n- [ ] call mom\n- [x] bread", "- [x] tea\n- [x] tea\n- [x] bread\n- [ ] call mom\n",
         "- [x] tea\n- [x] tea\n- [ ] call mom\n- [x] bread"},
        // Theirs holds the line twice (an earlier join kept both computers' moves of it): ours'
        // move is one of those, so it stands twice, not three times.
        {"moved by both, one side holding it twice", "a\nb\nc\nd\nmoved\ne\n", "moved\nb\nd\ne\n",
         "a\nmoved\nc\nd\ne\nmoved\n", "moved\nd\ne\nmoved\n"},
        // The same where theirs' move lands in a conflict beside ours' copy, ours' other copy in
        // another: theirs' copy goes.
        {"moved by both into conflicts, one side holding it twice", "mid\nend\nmoved\ngone\n",
         "top\nmoved\nnew\nmid\nend\ngone\nmoved\n", "moved\nmid\nend\n", "top\nmoved\nnew\nmid\nend\nmoved\n"},
        // Where git placed theirs' copy and one of ours, ours' copy out of a conflict goes.
        {"moved by both, one side holding it twice, git placing two copies", "intro\nplan\nmoved\nlist\nend\n",
         "moved\nintro\nplan\nlist\nend\nmoved\n", "list\nmoved\nend\n", "list\nmoved\nend\nmoved\n"},
        // Every text holds the rule line twice: ours moved the last one up under `rice`, where
        // theirs moved the first (one line to git's clean merge), so the last stays, as theirs
        // kept it.
        {"a look-alike moved where the other side moved its twin",
         "|---|---|\n| rice | 2 |\n| call mom | 2 |\n| call mom | 3 |\n|---|---|\n",
         "|---|---|\n| rice | 2 |\n|---|---|\n| call mom | 2 |\n| call mom | 3 |\n",
         "| rice | 2 |\n|---|---|\n| call mom | 2 |\n|---|---|\n", "| rice | 2 |\n|---|---|\n| call mom | 2 |\n|---|---|\n"},
        // `middle` moved by both, one copy ending the text; `intro`, which one side removed, goes.
        {"moved by both, one copy ending the text", "intro\nmiddle\nkeep\nlast\n", "keep\nmiddle\nlast",
         "keep\nlast\nintro\nmiddle\n", "keep\nmiddle\nlast"},
        // Moved by one side, removed by the other, where git's clean text holds the moved copy:
        // it stays there, though a line that holds its words (`then`, `the`; `without`, `with`)
        // was put in beside it, or edited by the remover.
        {"moved and removed, a line holding its words put in",
         "cache, then answers without it.\nthreads take notes in batches\n",
         "\nthreads take notes in batches\ntheir plain text checked against what the cache held; a mismatch retries once with the\n"
         "cache, then answers without it.\n",
         "threads take notes in batches\n",
         "\nthreads take notes in batches\ntheir plain text checked against what the cache held; a mismatch retries once with the\n"
         "cache, then answers without it.\n"},
        // The mover wrote another line in the moved line's place: no edit of it, as the mover
        // holds it as it was elsewhere; the other side removed it, and it goes.
        {"moved, a line written in its place, removed", "## call\n\n", "call\n\n## call\n", "", "call\n\n"},
        {"moved, a line keeping a word of it in its place, removed", "- [ ] eggs, 6\n- [ ] tea\n",
         "eggs\n- [ ] tea\n- [ ] eggs, 6\n", "", "eggs\n"},
        {"moved past a blank line, a line in its place, removed", "2.\n- [x] eggs\n\n", "", "2.\nsecond\n\n- [x] eggs\n",
         "second\n\n"},
        // Theirs edited the heading ours moved, and moved `> Paris` (which ours removed) up beside
        // it: the edit goes with the move, once, though `> Paris` goes from beside it.
        {"moved, edited beside a line the editor moved and the mover removed", "# book club\n\n## friday\n> Paris\n\n",
         "## friday\n# book club\n", "> new club\n> Paris\n## friday\n\n\n", "## friday\n\n> new club\n"},
        {"moved and removed, a line holding its words edited by the remover",
         "intro\ntheir plain text checked against what the cache held; a mismatch retries once with the\n"
         "cache, then answers without it.\nend\n",
         "intro\ntheir plain text checked against what the cache held; a mismatch retries once with the\nend\n"
         "cache, then answers without it.\n",
         "intro\ntheir plain text checked against what the cache held; a zB3 mismatch retries once with the\nend\n",
         "intro\ntheir plain text checked against what the cache held; a zB3 mismatch retries once with the\nend\n"
         "cache, then answers without it.\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

TEST(TextMergeTest, ALineAddedBetweenLinesTheOtherSideEditedStaysBetween) {
    std::string fifty;
    for (int line = 0; line < 50; ++line) fifty += "pasted " + std::to_string(line) + "\n";
    const std::string pasted = "top\n" + fifty + "bottom\n";
    const std::string edited = "top, edited\nbottom, edited\n";
    const std::string both = "top, edited\n" + fifty + "bottom, edited\n";
    const MergeCase cases[] = {
        {"a list item", "- milk\n- bread\n", "- milk\n- butter\n- bread\n", "- milk, 2 l\n- bread, brown\n",
         "- milk, 2 l\n- butter\n- bread, brown\n"},
        {"fifty pasted lines", "top\nbottom\n", pasted.c_str(), edited.c_str(), both.c_str()},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

TEST(TextMergeTest, AdditionsAtOnePlaceGoTheirsFirstWithSharedLinesOnce) {
    const MergeCase cases[] = {
        {"between lines", "a\nz\n", "a\nmine\nz\n", "a\ntheirs\nz\n", "a\nmine\ntheirs\nz\n"},
        {"at the end", "a\n", "a\nmine\n", "a\ntheirs\n", "a\nmine\ntheirs\n"},
        {"at the start of an empty text", "", "mine\n", "theirs\n", "mine\ntheirs\n"},
        {"around a shared line", "a\n", "a\nx\nshared\ny\n", "a\np\nshared\nq\n", "a\np\nshared\nq\nx\nshared\ny\n"},
        // Both sides starting a paragraph is no shared edit.
        {"blank lines not shared", "a\n", "a\n\nmine\n", "a\n\ntheirs\n", "a\n\nmine\n\ntheirs\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

TEST(TextMergeTest, AMissingLastLineEndIsAChangeOfItsOwn) {
    const MergeCase cases[] = {
        {"line added, no last line end", "a\nb", "a\nb\nc", "A\nb", "A\nb\nc"},
        {"last line end added", "a\nb", "a\nb\n", "A\nb", "A\nb\n"},
        {"last line end removed", "a\nb\n", "a\nb", "A\nb\n", "A\nb"},
        {"last line edited in place", "the quick fox", "the slow fox", "the quick dog", "the slow dog"},
        {"added at the end on both", "a\n", "a\nb", "a\nc", "a\nb\nc"},
        {"CRLF lines", "a\r\nb\r\n", "a\r\nb\r\nc\r\n", "A\r\nb\r\n", "A\r\nb\r\nc\r\n"},
        {"CRLF and LF lines", "a\r\nb\n", "a\r\nb\nc\r\n", "a\nb\n", "a\nb\nc\r\n"},
        // Taking the last line end away takes CR LF away whole: no lone CR, no LF alone.
        {"CRLF, last line end removed beside an edit", "a\r\nb\r\n", "a\r\nb", "A\r\nb\r\n", "A\r\nb"},
        {"CRLF, last line end removed, a line added", "a\r\nb\r\n", "a\r\nb", "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

TEST(TextMergeTest, AWholeTextRewriteStillMergesByLines) {
    std::string base;
    std::string rewritten;
    for (int line = 0; line < 1100; ++line) {
        base += "line " + std::to_string(line) + " of the note\n";
        rewritten += "row " + std::to_string(line * 7) + " in the text\n";
    }
    // No line in common: the rewrite is removed and put in whole, and the other side's line
    // added at the end stays at the end.
    EXPECT_EQ(TextMerge::merge(base, base + "mine\n", rewritten), rewritten + "mine\n");
    EXPECT_EQ(TextMerge::merge(base, rewritten, base + "theirs\n"), rewritten + "theirs\n");
    // Nothing to merge: the rewrite is the answer.
    EXPECT_EQ(TextMerge::merge(base, rewritten, base), rewritten);
    EXPECT_EQ(TextMerge::merge(base, base, rewritten), rewritten);
    EXPECT_EQ(TextMerge::merge(base, rewritten, rewritten), rewritten);
    // A change as large on one side, small on the other: merged.
    EXPECT_EQ(TextMerge::merge(base, rewritten.substr(0, 1500) + base, base + "theirs\n"),
              rewritten.substr(0, 1500) + base + "theirs\n");
}

namespace {

std::string randomText(std::mt19937& random) {
    static const char* const lines[] = {"a\n", "b\n", "a b\n", "\n", "c d e\n", "a\r\n", "b c\n", "- [ ] x\n"};
    std::string text;
    for (auto count = random() % 6; count > 0; --count) text += lines[random() % std::size(lines)];
    if (random() % 3 == 0 && !text.empty()) text.pop_back();  // no last line end
    return text;
}

// A text made from another by a few line and word edits.
std::string edited(std::string text, std::mt19937& random) {
    static const char* const pieces[] = {"a", "b", " ", "x\n", "\n", "\r\n", "-"};
    for (auto edits = random() % 4; edits > 0; --edits) {
        const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        if (random() % 2 == 0 && at < text.size()) {
            text.erase(at, 1 + random() % 3);
        } else {
            text.insert(at, pieces[random() % std::size(pieces)]);
        }
    }
    return text;
}

}  // namespace

TEST(TextMergeTest, OneSideUnchangedOrBothTheSameGivesThatText) {
    for (unsigned seed = 0; seed < 3000; ++seed) {
        std::mt19937 random(seed);
        const std::string base = randomText(random);
        const std::string side = random() % 2 ? randomText(random) : edited(base, random);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " base " << testing::PrintToString(base) << " side "
                                        << testing::PrintToString(side));
        EXPECT_EQ(TextMerge::merge(base, side, base), side);
        EXPECT_EQ(TextMerge::merge(base, base, side), side);
        EXPECT_EQ(TextMerge::merge(base, side, side), side);
    }
}

// A base of different lines; each side may remove lines and add lines of its own anywhere, and
// both may make one edit in common. Merged, every line stands once: the base's lines neither
// side removed, the common edit and each side's own lines.
TEST(TextMergeTest, SeededEditsOfLinesKeepEveryLineOnce) {
    for (unsigned seed = 0; seed < 2000; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](std::size_t below) { return static_cast<std::size_t>(random() % below); };
        int made = 0;
        auto line = [&](const std::string& kind) { return kind + " " + std::to_string(made++); };
        std::vector<std::string> base;
        for (std::size_t count = 1 + pick(8); base.size() < count;) base.push_back(line("base"));
        std::vector<std::string> shared = base;
        if (pick(2) == 0) {
            const std::size_t at = pick(base.size());
            shared[at] = "- [x] " + shared[at];
        }
        std::map<std::string, int> expected;
        for (const std::string& each : shared) expected[each] = 1;
        auto side = [&](const std::string& own) {
            std::vector<std::string> lines = shared;
            for (std::size_t removed = pick(3); removed > 0 && !lines.empty(); --removed) {
                const std::string gone = lines[pick(lines.size())];
                if (!gone.starts_with("base")) continue;
                expected.erase(gone);
                std::erase(lines, gone);
            }
            for (std::size_t added = pick(4); added > 0; --added) {
                const std::string mine = line(own);
                expected[mine] = 1;
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), mine);
            }
            std::string text;
            for (const std::string& each : lines) text += each + "\n";
            return text;
        };
        const std::string ours = side("ours");
        const std::string theirs = side("theirs");
        std::string baseText;
        for (const std::string& each : base) baseText += each + "\n";

        const std::string merged = TextMerge::merge(baseText, ours, theirs);
        std::map<std::string, int> counts;
        for (const std::string& each : NoteLines::of(merged)) ++counts[each];
        EXPECT_EQ(counts, expected) << "base:\n" << baseText << "ours:\n" << ours << "theirs:\n" << theirs;
        // Each side's own lines keep their order.
        for (const char* own : {"ours", "theirs"}) {
            std::vector<std::string> inMerged;
            std::vector<std::string> inSide;
            for (const std::string& each : NoteLines::of(merged)) if (each.starts_with(own)) inMerged.push_back(each);
            for (const std::string& each : NoteLines::of(std::string(own) == "ours" ? ours : theirs))
                if (each.starts_with(own)) inSide.push_back(each);
            EXPECT_EQ(inMerged, inSide);
        }
    }
}

// Lines of notes share their Markdown markers: whether a line is an edit of another is a matter
// of their words, and where no pairing is clearly right both versions stand whole.
TEST(TextMergeTest, AnEditStaysInTheLineItWasMadeIn) {
    const MergeCase cases[] = {
        {"edited against removed, the neighbour reworded", "- [ ] buy milk\n- [ ] buy tea\n",
         "- [ ] buy milk, 2 l\n- [ ] buy tea\n", "- [ ] buy green tea\n", "- [ ] buy milk, 2 l\n- [ ] buy green tea\n"},
        {"renumbered under a new first step", "1. first\n2. second\n", "1. first\n2. second step\n",
         "1. zero\n2. first\n3. second\n", "1. zero\n2. first\n3. second step\n"},
        // A list's numbers and boxes are no words of its items: renumbered, moved down by an item
        // put above, or reworded a little, an item edited on the other side stands once.
        {"ticked, moved down by a new item and reworded", "- [ ] item 1\n", "- [x] item 1\n", "- [ ] item 0\n- [ ] item 1, soon\n",
         "- [ ] item 0\n- [x] item 1, soon\n"},
        {"a bullet moved down and reworded", "- buy tea\n", "- buy green tea\n", "- buy eggs\n- buy tea today\n",
         "- buy eggs\n- buy green tea today\n"},
        {"several items renumbered under a new first step", "1. a one\n2. b two\n3. c three\n", "1. a one\n2. b two!\n3. c three?\n",
         "1. zero\n2. a one\n3. b two\n4. c three\n", "1. zero\n2. a one\n3. b two!\n4. c three?\n"},
        // One side moved `2. second step` to the end and edited it, where the other edited the
        // look-alike `6. second`: two lines, not one of both.
        {"moved and edited onto a look-alike's place", "1. check the oven\n2. second step\n3. first\n4. second\n5. first\n6. second\n",
         "2. second step\n4. second\n5. first\n1. check the zA0 oven\n3. first\n6. zA1 second\n",
         "3. first\n1. check the oven\n4. second\n5. first\n2. second step zD0\n",
         "4. second\n5. first\n1. check the zA0 oven\n3. first\n2. second step zD0\n6. zA1 second\n"},
        {"a new box above a ticked one", "- [ ] milk\n- [ ] eggs\n", "- [ ] tea\n- [x] milk\n- [ ] eggs, 6\n",
         "- [x] milk\n- [ ] eggs\n", "- [ ] tea\n- [x] milk\n- [ ] eggs, 6\n"},
        {"every word replaced is a new line", "a\nthe old line here\nz\n", "a\nthe old line here too\nz\n",
         "a\ncompletely new words now\nz\n", "a\ncompletely new words now\nthe old line here too\nz\n"},
        {"a blank line typed into on both sides", "a\n\nb\n", "a\nBuy milk\nb\n", "a\nCall mom\nb\n", "a\nBuy milk\nCall mom\nb\n"},
        {"a heading moved and typed into, its look-alike neighbour ticked", "# notes\n## read\n- [ ] bread\n",
         "# notes\n- [x] bread\n", "## read zB1\n# notes\n- [ ] bread\n", "## read zB1\n# notes\n- [x] bread\n"},
        {"a row edited against its removal, a look-alike row edited", "| eggs | 2 |\n| eggs, 6 | 2 |\n",
         "| eggs | 2 |\n| eggs, 6 | 2 zA0 |\n", "| eggs | zB1 2 |\n", "| eggs | zB1 2 |\n| eggs, 6 | 2 zA0 |\n"},
        {"a box ticked while its item was typed on", "- [ ] milk\n- [ ] eggs\n", "- [ ] milk from the store today\n- [ ] eggs\n",
         "- [x] milk\n- [ ] eggs\n", "- [x] milk from the store today\n- [ ] eggs\n"},
        {"a table row edited beside a new row", "| a | b |\n|---|---|\n| milk | 1 |\n| eggs | 2 |\n",
         "| a | b |\n|---|---|\n| milk | 1 |\n| eggs | 6 |\n", "| a | b |\n|---|---|\n| tea | 3 |\n| eggs | 2 |\n",
         "| a | b |\n|---|---|\n| tea | 3 |\n| eggs | 6 |\n"},
        // A long line holds the few words of a short one, but is the edit of the line it was.
        {"a heading edited, a long line holding its words moved and edited",
         "## Backup notes\n\nthe first line stays\nold backup notes are pruned daily\n", "## Backup notes zA1\n\n",
         "\nold backup notes are pruned daily zB0\nthe first line stays\n",
         "## Backup notes zA1\n\nold backup notes are pruned daily zB0\n"},
        // Theirs wrote two lines for `5. second`, each keeping half its words (renumbered, or
        // edited with a line added): which is its edit is a guess, in place or moved.
        {"edited where the other side wrote two look-alikes for it", "5. second\n", "5. the second\n",
         "5. second step\n6. second\n", "5. second step\n6. second\n5. the second\n"},
        {"moved and edited where the other side wrote two look-alikes for it", "1. second step\n5. second\n",
         "5. the second\n1. second step\n| a | b |\n| c | d |\n", "1. second step\n5. second step\n6. second\n",
         "5. the second\n1. second step\n5. second step\n6. second\n| a | b |\n| c | d |\n"},
        // Ours wrote two lines for the box, one of them ticked, as theirs ticked it where it
        // moved it: the same tick, once.
        {"moved and ticked where the other side ticked it beside a look-alike", "- [ ] eggs, 6\n- [ ] tea\n",
         "- [ ] eggs, 12\n- [x] eggs, 6\n- [ ] tea\n", "- [ ] tea\n- [x] eggs, 6\n", "- [ ] eggs, 12\n- [ ] tea\n- [x] eggs, 6\n"},
        // Theirs moved the box up and ticked it, writing a new box in its place; ours ticked it
        // where it stood: the same tick, once, where theirs moved it.
        {"moved and ticked, a new box in its place, ticked in place", "- [x] buy milk\n- [ ] rye bread\n", "- [x] rye bread\n",
         "- [x] rye bread\n- [x] buy milk\n- [x] eggs\n", "- [x] rye bread\n- [x] eggs\n"},
        // Both moved the box to the top and ticked it; theirs' script reads the top line as
        // written over the first `buy milk`: one line put in at one point, once.
        {"moved and ticked alike, one script writing over a look-alike", "- [ ] buy milk\n- [ ] buy milk\n- [ ] rye bread\n",
         "- [x] rye bread\n- [ ] buy milk\n- [ ] buy milk\n", "- [x] rye bread\n- [ ] buy milk\n- [ ] buy oat milk\n",
         "- [x] rye bread\n- [ ] buy milk\n- [ ] buy oat milk\n"},
        // Both moved the box up, each to a place of its own, and ticked it: once.
        {"moved apart and ticked alike by both", "- [x] call mom\n- [ ] buy milk\n- [ ] rye bread\n",
         "- [x] call mom\n- [x] rye bread\n- [ ] buy milk\n", "- [x] rye bread\n- [x] call mom\n",
         "- [x] rye bread\n- [x] call mom\n"},
        // Ours moved `| eggs | 1 |` and edited it (in a conflict) and edited `| rice | 1 |`, a
        // look-alike, where git takes its change: theirs' edit goes with neither.
        {"moved and edited beside an edited look-alike", "| eggs | 1 |\n| eggs | 2 |\n| rice | 1 |\n",
         "| rice | 1 |\n| eggs | 6 1 |\n| rice | 3 1 |\n", "| eggs large | 1 |\n| rice | 1 |\n",
         "| eggs large | 1 |\n| rice | 1 |\n| eggs | 6 1 |\n| rice | 3 1 |\n"},
        {"a line moved and edited, a look-alike it holds removed", "1. second\n2. check the oven\n4. second step\n7. first\n",
         "2. check the oven\n7. first\n4. zA0 second step\n", "1. second zB0\n2. check the oven\n",
         "1. second zB0\n2. check the oven\n4. zA0 second step\n"},
        // A line paired with a base line that keeps more words of another base line (a join's
        // base may have lost or moved the look-alike the writer edited) is no certain edit of it:
        // its words merge with no edit of the line, and no move follows it.
        {"a box edited into its look-alike's words, the other side typed on", "- [ ] buy milk\n- [ ] milk\n- [ ] buy milk\n",
         "- [ ] buy milk\n- [ ] milk zC1\n- [ ] buy milk\n", "- [ ] buy milk\n- [ ] buy zA0 milk\n- [ ] buy milk\n",
         "- [ ] buy milk\n- [ ] buy zA0 milk\n- [ ] milk zC1\n- [ ] buy milk\n"},
        {"a look-alike's edit in place of a line moved and edited", "3. second zB0 step\n1. second\n",
         "3. second zB0 step\n3. second zD1 step zD2\n", "1. zA1 second\n",
         "1. zA1 second\n3. second zD1 step zD2\n"},
        {"a look-alike's edit put in where the other side edited a line in place", "4. second step\n1. second\n",
         "4. second step\n1. zB0 second\n", "3. second zD0 step\n4. second step\n",
         "3. second zD0 step\n4. second step\n1. zB0 second\n"},
        {"a row's edit more like a look-alike row, put in by the side that removed the row", "| zA3 | zA2 |\n| buy zA0 milk | 1 |\n| buy milk | 2 |\n",
         "| zA3 | zA2 |\n| buy milk zB3 | 2 |\n", "| buy milk | 1 zC3 |\n| zA3 | zA2 |\n| buy zA0 milk | 1 |\n",
         "| buy milk | 1 zC3 |\n| zA3 | zA2 |\n| buy milk zB3 | 2 |\n"},
        {"a look-alike row edited and put in beside, where the other side edited a row in place", "| eggs, 6 | 2 |\n| eggs, zB0 6 | 1 |\n| milk zB1 | 3 |\n| eggs, 6 | 1 | zA0\n",
         "| eggs, zD2 6 | 2 |\n| eggs, zB0 6 | 1 |\n| milk zB1 | 3 |\n", "| eggs, zB0 6 | 1 |\n| zE2 eggs, 6 | 1 |\n| milk zB1 | 3 |\n| eggs, 6 | 1 | zA0\n",
         "| eggs, zD2 6 | 2 |\n| eggs, zB0 6 | 1 |\n| zE2 eggs, 6 | 1 |\n| milk zB1 | 3 |\n"},
        {"a look-alike box edited in place of a ticked box", "- [ ] eggs, 6\n- [x] eggs\n- [ ] zC5 eggs, 6\n",
         "- [x] zB1 eggs\n", "- [ ] eggs, 6\n- [ ] eggs, 6 zA1\n- [ ] zC5 eggs, 6\n",
         "- [ ] eggs, 6 zA1\n- [x] zB1 eggs\n"},
        {"a look-alike row put in beside its copy, the removed row edited", "| eggs | 2 |\n| eggs, 6 | 3 | zB5\n| bread | 3 |\n",
         "| eggs | 2 | zC3\n| eggs, 6 | 3 | zB5\n| bread | 3 |\n", "| eggs, 6 | 3 | zB5\n| zA1 eggs, zA2 6 | 3 |\n| bread | 3 |\n",
         "| eggs | 2 | zC3\n| eggs, 6 | 3 | zB5\n| zA1 eggs, zA2 6 | 3 |\n| bread | 3 |\n"},
        {"a row typed into beside its look-alike, the removed row edited", "| call mom | 3 | zD1\n| eggs, 6 | 1 |\n| eggs | 3 |\n| tea | 3 |\n",
         "| call mom | 3 | zD1\n| eggs, 6 | 1 |\n| tea zA4 | 3 |\n", "| call mom | 3 | zD1\n| call zC0 mom | 3 |\n| eggs, 6 | 1 |\n| eggs | 3 |\n",
         "| call mom | 3 | zD1\n| call zC0 mom | 3 |\n| eggs, 6 | 1 |\n| tea zA4 | 3 |\n"},
        {"a look-alike row's edit put in at the end, the removed row edited", "| bread | 2 |\n| buy milk | 2 |\n| buy milk | 2 |\n1. first\n2. second step\n",
         "| bread | zD2 2 |\n1. first\n2. second step\n", "| buy milk | 2 |\n| buy milk | 2 |\n1. first\n| buy milk | 2 zB3 |\n",
         "| bread | zD2 2 |\n1. first\n| buy milk | 2 zB3 |\n"},
        {"rows moved apart, each removed where the other side edited it", "| bread | 3 |\n| eggs, 6 | 1 |\n| eggs, 6 | 1 |\n| call mom | 3 |\n",
         "| eggs, 6 | 1 |\n| bread | 3 | zC0\n| eggs, 6 | 1 |\n", "| call mom | zA1 3 |\n| eggs, 6 | 1 |\n| eggs, 6 | 1 |\n",
         "| call mom | zA1 3 |\n| eggs, 6 | 1 |\n| bread | 3 | zC0\n| eggs, 6 | 1 |\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

TEST(TextMergeTest, TwoSidesWordsAtOnePointAreNeverGlued) {
    // Inserted at one point of the line, each side's words stay words of their own or the line
    // stands in both versions.
    const std::string merged = TextMerge::merge("note\n", "note zA1\n", "note zB3\n");
    EXPECT_EQ(merged.find("zB3zA1"), std::string::npos) << merged;
    EXPECT_EQ(TextMerge::merge("note: \n", "note: zA1\n", "note: zB3\n"),
              std::string("note: zA1\nnote: zB3\n"));
    // Words put in at one point that are not the same as a whole leave both versions whole.
    EXPECT_EQ(TextMerge::merge("- [ ] zA1 rice\n", "- [ ] zA1 zC1 rice\n", "- [ ] zA1 zB0 zC1 rice\n"),
              std::string("- [ ] zA1 zB0 zC1 rice\n- [ ] zA1 zC1 rice\n"));
}

TEST(TextMergeTest, ALongLineAndALongWordMergeAsAnyOther) {
    // A paragraph of 60,000 words on one line, edited at both ends, merges by words; so does a
    // line of one 200 KB word (encoded data) changed on one side and typed before on the other,
    // and changed two ways, it stands in both versions, as any line whose word was changed so.
    std::string paragraph;
    for (int word = 0; word < 60000; ++word) paragraph += "word" + std::to_string(word % 977) + " ";
    const std::string line = paragraph + "end\n";
    EXPECT_EQ(TextMerge::merge(line, "first " + line, paragraph + "end last\n"), "first " + paragraph + "end last\n");
    const std::string data = "data:" + std::string(200'000, 'Q') + "\n";
    const std::string other = "data:" + std::string(199'999, 'Q') + "R\n";
    EXPECT_EQ(TextMerge::merge(data, "see " + data, other), "see " + other);
    const std::string changed = "data:" + std::string(199'999, 'Q') + "S\n";
    EXPECT_EQ(TextMerge::merge(data, changed, other), other + changed);
}

TEST(TextMergeTest, TheSameLineTypedAtTwoPlacesStandsAtBoth) {
    const MergeCase cases[] = {
        {"a heading under and above", "# Week\n", "# Week\n## Monday\n- gym\n", "## Monday\n- dentist\n# Week\n",
         "## Monday\n- dentist\n# Week\n## Monday\n- gym\n"},
        {"two tables", "intro\n\nend\n", "intro\n| a | b |\n|---|---|\n| 1 | 2 |\n\nend\n",
         "intro\n\nend\n| a | b |\n|---|---|\n| 3 | 4 |\n",
         "intro\n| a | b |\n|---|---|\n| 1 | 2 |\n\nend\n| a | b |\n|---|---|\n| 3 | 4 |\n"},
        {"at one place once", "a\nz\n", "a\n## Monday\n- gym\nz\n", "a\n## Monday\nz\n", "a\n## Monday\n- gym\nz\n"},
        // Each side unticked `w4r8` and put it elsewhere, and wrote another ticked item where it
        // was: neither ticked item is an edit of it to carry into the other's copy (which lost
        // `w4r8` from both), so every line each wrote stands.
        {"a line each side moved away from a line it wrote in its place",
         "- [ ] w0r8\n- [ ] w3r8\n- [x] w4r8\n- [ ] w0r5\n- [ ] w3r1\n- [ ] w1r1\n",
         "- [ ] w4r8\n- [ ] w3r8\n- [x] w0r2\n- [ ] w0r5\n- [ ] w3r1\n- [ ] w1r1\n",
         "- [ ] w0r8\n- [ ] w3r8\n- [x] w3r1\n- [ ] w0r5\n- [ ] w4r8\n",
         "- [ ] w4r8\n- [ ] w3r8\n- [x] w0r2\n- [x] w3r1\n- [ ] w0r5\n- [ ] w4r8\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

// What the history held before the sides parted, beyond a base merged from several heads: a line
// both put in at places apart that came from there reached both from one typing, and stands once.
TEST(TextMergeTest, ALineThatReachedBothSidesFromOneTypingStandsOnce) {
    TextMerge::Lines earlier;
    TextMerge::addLines("X\n- [ ] zA1 rice\n- [ ] zC1 rice\n- [ ] milk\n", 0, earlier);
    const std::string base = "a\nb\nc\n";
    // Held as it was.
    EXPECT_EQ(TextMerge::merge(base, "X\na\nb\nc\n", "a\nb\nc\nX\n", earlier), "a\nb\nc\nX\n");
    // The same merge of two lines' words, made by two joins.
    EXPECT_EQ(TextMerge::merge(base, "- [ ] zA1 zC1 rice\na\nb\nc\n", "a\nb\nc\n- [ ] zA1 zC1 rice\n",
                               earlier),
              "a\nb\nc\n- [ ] zA1 zC1 rice\n");
    // Typed on both sides after they parted: at both places.
    EXPECT_EQ(TextMerge::merge(base, "## Monday\na\nb\nc\n", "a\nb\nc\n## Monday\n", earlier),
              "## Monday\na\nb\nc\n## Monday\n");

    // An item typed before, ticked on both sides (another computer had removed it): ticking
    // types nothing, and the item stands once, whichever side comes first.
    TextMerge::Lines typed;
    TextMerge::addLines("- [ ] a\n- [ ] w0r1\n", 0, typed);
    const std::string ours = "- [ ] a\n- [ ] w3r3\n- [x] w0r1\n";
    const std::string theirs = "- [ ] a\n- [ ] w2r3\n- [x] w0r1\n";
    for (const auto& [one, other] : {std::pair{ours, theirs}, std::pair{theirs, ours}}) {
        const std::string merged = TextMerge::merge("- [ ] a\n", one, other, typed);
        EXPECT_EQ(std::ranges::count(NoteLines::of(merged), "- [x] w0r1"), 1) << merged;
    }
}

TEST(TextMergeTest, AMovedBlockStaysMoved) {
    const MergeCase cases[] = {
        {"a section moved up, a line added at the end", "# A\na1\na2\n# B\nb1\nb2\n# C\nc1\n",
         "# B\nb1\nb2\n# A\na1\na2\n# C\nc1\n", "# A\na1\na2\n# B\nb1\nb2\n# C\nc1\nc2\n",
         "# B\nb1\nb2\n# A\na1\na2\n# C\nc1\nc2\n"},
        {"a section moved down, a line of it edited", "# A\na1\na2\n# B\nb1\nb2\n# C\nc1\n",
         "# A\na1\na2\n# C\nc1\n# B\nb1\nb2\n", "# A\na1\na2\n# B\nb1 edited\nb2\n# C\nc1\n",
         "# A\na1\na2\n# C\nc1\n# B\nb1 edited\nb2\n"},
        // Joined once already: the line moved and edited is still the moved line.
        {"moved and edited, edited again in place", "x\ny\nthe cat sat on the mat\nz\n",
         "the dog sat on the mat\nx\ny\nz\n", "x\ny\nthe cat sat on the red mat\nz\n",
         "the dog sat on the red mat\nx\ny\nz\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

// One side moves a table's rows down, one of them edited two ways; the other removes a row of
// them: the removed row stays removed, though the row edited two ways stands twice.
TEST(TextMergeTest, ARowRemovedOnOneSideStaysRemovedWhereTheOtherMovedItsBlock) {
    const std::string base = "| item | qty |\n|---|---|\n| call mom | 2 |\n| tea | 1 |\n| eggs | 2 |\n| milk | 3 |\n| buy milk | 1 |\n"
                             "1. rest\n2. rest\n3. check the oven\n4. second step\n5. rest\n";
    const std::string moved = "| item | qty |\n| buy milk | 1 |\n1. rest\n2. rest\n3. zA4 check the oven\n|---|---|\n| call mom | 2 |\n"
                              "| tea | 1 |\n| zA3 | zA2 |\n| milk | 3 zA0 |\n4. zA1 second step\n5. rest\n";
    const std::string removed = "| item | qty |\n|---|---|\n| call mom | 2 |\n5. rest\n| eggs | zB1 2 |\n| milk zB2 | 3 |\n"
                                "| buy milk | 1 |\n1. rest\n2. rest zB0\n3. check the oven\n4. second step\n";
    for (const std::string& merged : {TextMerge::merge(base, moved, removed), TextMerge::merge(base, removed, moved)}) {
        EXPECT_EQ(merged.find("| tea | 1 |"), std::string::npos) << merged;
        EXPECT_NE(merged.find("|---|---|\n| call mom | 2 |\n"), std::string::npos) << merged;
    }
}

namespace {

// The text with `from` replaced by `to` at its first place after `after`.
std::string replacedAfter(std::string text, const std::string& after, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from, text.find(after));
    return text.replace(at, from.size(), to);
}

// Where two texts first differ, by line, for a failure that does not print a megabyte.
std::string firstDifference(const std::string& text, const std::string& expected) {
    const std::vector<std::string> got = NoteLines::of(text);
    const std::vector<std::string> want = NoteLines::of(expected);
    for (std::size_t at = 0; at < std::max(got.size(), want.size()); ++at) {
        const std::string gotLine = at < got.size() ? got[at] : "(none)";
        const std::string wantLine = at < want.size() ? want[at] : "(none)";
        if (gotLine != wantLine) return "line " + std::to_string(at) + ": " + gotLine + "\n  expected: " + wantLine;
    }
    return text == expected ? "" : "the last line end";
}

}  // namespace

// One computer pastes a new version over a megabyte note (10,800 of its 23,762 lines reworded)
// while the other changes one word of one line, or edits a line the paste removed: the edit
// lands in its own line of the pasted version, or stands whole beside it, with no word cut.
// A list pasted over as a new version, one item fewer, where the other side edited an item:
// every pasted line stands, the edited item whole beside the pasted line for it.
TEST(TextMergeTest, AnEditStandsBesideAWholesaleReplacement) {
    const std::string tail = " before the heat, then check the soil\n";
    std::string base = "- [ ] soak bed 1" + tail;
    std::string pasted;
    for (const char* bed : {"0", "1", "2", "3"}) {
        base += std::string("- [ ] water bed ") + bed + tail;
        pasted += std::string("- [ ] feed bed ") + bed + tail;
    }
    const std::string soaked = withEvery(base, "water bed 2", "soak bed 2");
    const std::string merged = withEvery(pasted, "- [ ] feed bed 3", "- [ ] soak bed 2" + tail + "- [ ] feed bed 3");
    expectMerges({"a list pasted over, an item edited", base.c_str(), pasted.c_str(), soaked.c_str(), merged.c_str()});
}

TEST(TextMergeTest, AnEditMeetingAPasteOverTheWholeNoteStaysInItsLine) {
    const std::string base = megabyteMarkdown(0);
    const std::string week = "## Week 1234\n";
    const std::string bed = "- [ ] water bed 0 before the heat, then check the ";
    const std::string soaked = "- [ ] soak bed 0 before the heat, then check the ";
    const std::string notes = "the shed a roof.\n";
    // Every section's check list and notes reworded.
    const std::string pasted =
        withEvery(withEvery(base, "check the soil", "check the earth"), "needs paint", "needs a coat of paint");
    // Three of the check list's lines, the notes and the paragraph reworded, the first item not.
    std::string aroundTheFirstItem = withEvery(withEvery(base, "basil", "mint"), "needs paint", "needs a coat of paint");
    for (const char* item : {"1", "2", "3"}) {
        const std::string line = std::string("bed ") + item + " before the heat, then check the ";
        aroundTheFirstItem = withEvery(aroundTheFirstItem, line + "soil", line + "earth");
    }
    // The notes line of one section, removed by the paste and edited on the other side.
    const std::size_t notesLine = pasted.rfind('\n', pasted.find(notes, pasted.find(week))) + 1;
    const std::string withoutNotes = pasted.substr(0, notesLine) + pasted.substr(pasted.find(notes, notesLine) + notes.size());
    const std::size_t baseNotesLine = base.rfind('\n', base.find(notes, base.find(week))) + 1;
    const std::size_t baseNotesEnd = base.find('\n', baseNotesLine);
    const std::string notesFromB = base.substr(baseNotesLine, baseNotesEnd - baseNotesLine) + " from B\n";
    const std::string removedEdited = base.substr(0, baseNotesLine) + notesFromB + base.substr(baseNotesEnd + 1);

    struct PasteCase {
        const char* what;
        std::string pasted;
        std::string edited;
        std::string merged;
    };
    const PasteCase cases[] = {
        {"the edited line reworded", pasted, replacedAfter(base, week, bed, soaked),
         replacedAfter(pasted, week, bed, soaked)},
        {"the edited line not reworded", aroundTheFirstItem, replacedAfter(base, week, bed, soaked),
         replacedAfter(aroundTheFirstItem, week, bed, soaked)},
        {"the edited line removed", withoutNotes, removedEdited,
         withoutNotes.substr(0, notesLine) + notesFromB + withoutNotes.substr(notesLine)},
    };
    for (const PasteCase& each : cases) {
        SCOPED_TRACE(each.what);
        ASSERT_GT(NoteLines::of(each.pasted).size(), 23000u);
        for (const bool pasteIsOurs : {true, false}) {
            const std::string merged = pasteIsOurs ? TextMerge::merge(base, each.pasted, each.edited)
                                                   : TextMerge::merge(base, each.edited, each.pasted);
            EXPECT_EQ(firstDifference(merged, each.merged), "") << (pasteIsOurs ? "paste ours" : "paste theirs");
            EXPECT_EQ(merged.find("feedsoak"), std::string::npos);
            EXPECT_EQ(merged.find("watersoak"), std::string::npos);
        }
    }
}

// A 1 MB note pasted over a short one while the other side joined two of its lines (a blank
// line between them removed, the second edited): the paste stands exactly as pasted, with the
// edited line beside it. The removal of a base blank line takes none of the paste's, wherever the
// diff matched the base's blank lines with the paste's.
TEST(TextMergeTest, AWholeNotePasteKeepsItsBlankLines) {
    const std::string pasted = megabyteMarkdown(0);
    const std::string end = "Notes: the north fence needs paint, the gate a new hinge, and the shed a roof.\n\n";
    ASSERT_TRUE(pasted.ends_with(end));
    for (const std::string after : {"", "\n", "\nEnd.\n"}) {
        SCOPED_TRACE(after);
        const std::string base = "# Garden\n\nBuy seeds.\n\nWater the beds.\n" + after;
        const std::string joined = "# Garden\n\nBuy seeds.\nWater the beds twice.\n" + after;
        const std::string merged = TextMerge::merge(base, pasted, joined);
        EXPECT_EQ(merged, TextMerge::merge(base, joined, pasted));
        std::string withoutEdit = merged;
        const std::size_t edit = withoutEdit.find("Water the beds twice.\n");
        ASSERT_NE(edit, std::string::npos);
        withoutEdit.erase(edit, std::string_view("Water the beds twice.\n").size());
        EXPECT_EQ(firstDifference(withoutEdit, pasted), "");
    }
}

// Where git's line merge is clean, its text, whatever the sides moved: a move never changes it.
TEST(TextMergeTest, WhereGitsLineMergeIsCleanItsText) {
    const MergeCase cases[] = {
        {"moves of a side beside a line added far away", "a\nb\nc\n\nX\n", "c\na\n\nb\nX\n", "a\nb\nc\n\nX\nZ\n",
         "c\na\n\nb\nX\nZ\n"},
        {"an item indented under another, the same and one removed", "- [GeoJSON](g)\n- [Research Tools](r)\n- [JSON Datasets](j)\n",
         "- [GeoJSON](g)\n  - [Datasets](d)\n- [Research Tools](r)\n- [JSON Datasets](j)\n",
         "- [GeoJSON](g)\n  - [Datasets](d)\n- [Research Tools](r)\n", "- [GeoJSON](g)\n  - [Datasets](d)\n- [Research Tools](r)\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

// Where git conflicts, its clean stretches stand whole beside blank and look-alike lines, the
// same text whichever side is ours, and a line end changed is a change of its own.
TEST(TextMergeTest, GitsCleanStretchesStandWhereItConflicts) {
    const MergeCase cases[] = {
        // (`milk `, which both sides moved, stands once: the one line beyond git's clean text.)
        {"a line moved by one side, removed by the other", "\n\n1\nmilk \ntea\ntea\n", "milk \n\n\ntea\n",
         "\ntea\ntea\n1\nmilk \n", "milk \n\ntea\n1\n"},
        {"look-alike blank lines, a line edited on both sides", "\na\n\n", "\nzA0 a\n", "zB3\na zB2\n\n", "zB3\n\nzA0 a zB2\n"},
        {"a line end changed, the line edited", "a\r\nb\r\n", "a\nb\n", "a\r\nB\r\n", "a\nB\r\nb\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

// Beyond git, where it conflicts: words put in at one point stand whole one after the other
// (theirs, then ours), never joined by the words they share; words changed two ways, or a line
// reflowed on both sides, leave both versions whole; the only line each side wrote in place of
// a base line is an edit of it however short.
TEST(TextMergeTest, WordsPutInAtOnePointStandWholeOneAfterTheOther) {
    const MergeCase cases[] = {
        {"a name each", "Meeting at 10\n", "Meeting at 10 with Anna\n", "Meeting at 10 with Bob\n", "Meeting at 10 with Anna\nMeeting at 10 with Bob\n"},
        {"a reason each", "- [ ] call the bank\n", "- [ ] call the bank about the loan\n", "- [ ] call the bank about the card\n", "- [ ] call the bank about the card\n- [ ] call the bank about the loan\n"},
        {"marks at the ends", "one two three\n", "one two three A-end\n", "one two three B-end\n", "one two three A-end\none two three B-end\n"},
        {"a word before a ticked box", "- [ ] milk\n", "- today [ ] milk\n", "- [x] milk\n", "- today [x] milk\n"},
        {"the same words changed two ways", "- If you like vim shortcuts use it\n", "- If you like vim shortcuts, use it\n",
         "- If you like Vim, use it\n", "- If you like Vim, use it\n- If you like vim shortcuts, use it\n"},
        {"reflowed on both sides", "We do so\nby adding this line:\n", "We do so by\nadding this line:\n",
         "We do\nso by adding this line:\n", "We do\nso by adding this line:\nWe do so by\nadding this line:\n"},
        {"a table row edited in two cells", "| milk | 1 |\n", "| milk | 2 |\n", "| oat milk | 1 |\n", "| oat milk | 2 |\n"},
    };
    for (const MergeCase& each : cases) expectMerges(each);
}

// A look-alike checklist of 12,000 items, a word typed into every fourth item on each side
// (never the same item): every item once, with its word.
TEST(TextMergeTest, ALongLookAlikeChecklistMergesLineByLine) {
    std::string base;
    std::string ours;
    std::string theirs;
    std::string both;
    for (int item = 0; item < 12000; ++item) {
        const std::string line = "- [ ] milk tea 7";
        const std::string mine = item % 4 == 0 ? " ours" + std::to_string(item) : "";
        const std::string other = item % 4 == 2 ? " theirs" + std::to_string(item) : "";
        base += line + "\n";
        ours += line + mine + "\n";
        theirs += line + other + "\n";
        both += line + mine + other + "\n";
    }
    EXPECT_EQ(firstDifference(TextMerge::merge(base, ours, theirs), both), "");
    EXPECT_EQ(firstDifference(TextMerge::merge(base, theirs, ours), both), "");
}

namespace {

// A merge a careful reader accepts: the same text in both orders (whichever side is ours).
struct CarefulCase {
    const char* what;
    std::string base;
    std::string ours;
    std::string theirs;
    // The merge; where `either` is given, "{}" in it marks where its two stretches stand, one
    // after the other, in either order.
    std::string merged;
    std::vector<std::string> either = {};
    // Whether the last line may go with or without its line end.
    bool anyLastLineEnd = false;
};

void expectCarefulMerge(const CarefulCase& each) {
    SCOPED_TRACE(each.what);
    const std::string merged = TextMerge::merge(each.base, each.ours, each.theirs);
    const std::string swapped = TextMerge::merge(each.base, each.theirs, each.ours);
    EXPECT_EQ(merged, swapped) << "the two orders give two texts";
    std::vector<std::string> accepted{each.merged};
    if (!each.either.empty()) {
        const std::size_t at = each.merged.find("{}");
        accepted = {std::string(each.merged).replace(at, 2, each.either[0] + each.either[1]),
                    std::string(each.merged).replace(at, 2, each.either[1] + each.either[0])};
    }
    auto trimmed = [&](std::string text) {
        if (each.anyLastLineEnd && text.ends_with('\n')) text.pop_back();
        return text;
    };
    for (const std::string& text : {merged, swapped}) {
        EXPECT_TRUE(std::ranges::any_of(accepted, [&](const std::string& one) { return trimmed(one) == trimmed(text); }))
            << "merged:\n" << text << "expected:\n" << accepted[0];
    }
}

}  // namespace

// Merges of real notes (shortened) where git's line merge conflicts, as a careful reader would
// make them: inside a line git's merge of its tokens or both versions whole; additions at one
// point whole, one after the other; a rewrapped paragraph never paired line by line; a move
// kept where certain; the base's order kept; and the same text whichever side is ours.
TEST(TextMergeTest, ConflictsMergeAsACarefulReaderWould) {
    const std::string drinks = "## Menu\n{}- tea\n";
    const std::string russian = "Храните файлы в директории, особенно послезно когда их много.\n";
    const std::string russianOurs = "Храните файлы в директории, что особенно полезно, когда их много.\n";
    const std::string russianTheirs = "Храните файлы в директории. Особенно полезно, когда их много.\n";
    const std::string prose =
        "## Traits\n\n"
        "We can define a default implementation of the summary method on\n"
        "the Summarizable trait. Then each type that implements the trait\n"
        "gets the method without writing it again.\n\n"
        "The end.\n";
    const std::string proseOurs =
        "When we added a default implementation of the summary method\n"
        "on the Summarizable trait, each type that implements the trait got\n"
        "the method without writing it again.\n";
    const std::string proseTheirs =
        "We can define a default implementation of the summarize method on the\n"
        "Summary trait. Then each type that implements the trait gets the\n"
        "method without writing it again.\n";
    const std::string sections =
        "### Books\n| API | Description |\n|---|---|\n| Open Library | Books |\n\n"
        "### Vehicles\n| API | Description |\n|---|---|\n| NHTSA | Vehicle data |\n";
    const std::string sectionsOurs =
        "\n### Video\n| API | Description |\n|---|---|\n| Vimeo | Videos |\n"
        "\n### Weather\n| API | Description |\n|---|---|\n| Open-Meteo | Forecasts |\n";
    const std::string sectionsTheirs = "\n### Zip Codes\n| API | Description |\n|---|---|\n| Zippopotam | Codes |\n";
    const std::string list = "- alpha one\n- bravo two\n- charlie three\n- delta four\n- echo five\n";
    const CarefulCase cases[] = {
        {"two insertions at one point of a heading", "## Menu\n### Drinks\n- tea\n", "## Menu\n### Drinks and Food\n- tea\n",
         "## Menu\n### Drinks & Food\n- tea\n", drinks, {"### Drinks and Food\n", "### Drinks & Food\n"}},
        {"words changed around a word both put in at one point", russian, russianOurs, russianTheirs, "{}", {russianOurs, russianTheirs}},
        {"a name each", "Meeting at 10\n", "Meeting at 10 with Anna\n", "Meeting at 10 with Bob\n", "{}",
         {"Meeting at 10 with Anna\n", "Meeting at 10 with Bob\n"}},
        {"a paragraph reworded and rewrapped, edited and rewrapped otherwise", prose,
         "## Traits\n\n" + proseOurs + "\nThe end.\n", "## Traits\n\n" + proseTheirs + "\nThe end.\n", "## Traits\n\n{}\nThe end.\n",
         {proseOurs, proseTheirs}},
        {"sections added at one place, sharing their table header", sections, sections + sectionsOurs, sections + sectionsTheirs,
         sections + "{}", {sectionsOurs, sectionsTheirs}},
        {"a line cut and pasted lower, edited in its old place", list,
         "- alpha one\n- charlie three\n- delta four\n- bravo two\n- echo five\n",
         "- alpha one\n- bravo second\n- charlie three\n- delta four\n- echo five\n",
         "- alpha one\n- charlie three\n- delta four\n- bravo second\n- echo five\n"},
        {"a line put in between two lines the other side edited", "top\nbottom\n", "top\npasted 0\nbottom\n",
         "top, B\nbottom, B\n", "top, B\npasted 0\nbottom, B\n"},
        {"edited rows keep the base's order", "| a | 1 |\n| b | 2 |\n", "| a | 10 |\n| b | 2 |\n", "| b | 20 |\n",
         "| a | 10 |\n| b | 20 |\n"},
        {"a line moved past its twin, the last line end removed", "m\nm\nt\n", "m\nt\nm\n", "m\nm\nt", "m\nt\nm\n", {}, true},
        // Each side took out a different blank line (git's clean stretch is `D`): none comes back.
        {"each side took out another blank line", "\nD\n\nx\n", "D\n\nX1\n", "\nD\nX2\n", "D\n{}", {"X1\n", "X2\n"}},
        // Both typed into the blank line after `F`, which both kept: no one put `e` above `F`.
        {"both typed into one blank line", "\nA\nF\n\n", "A\n\nF\nb\n", "F\ne\n", "F\n{}", {"b\n", "e\n"}},
        // The same writer against one that took the brace and the blank line above it out and
        // kept the last: the writer typed into that last one and swapped the other with the brace
        // (a shortest script reads the fence as moved below the last blank line instead), so the
        // removed blank line goes, as it does where the other also typed into the last one.
        {"a blank line moved by one side, removed by the other", "\n}\n```\n\n", "}\n\n```\nzB3 zB2\n", "```\n\n",
         "```\nzB3 zB2\n"},
        // Both re-indented the contents alike, each put in one entry, one of them also moving two:
        // the entry stands once, the same in both orders.
        {"a contents list re-indented alike while moving entries",
         "## Contents\n* [Apps](#apps)\n    * [Chat](#chat)\n        * [Mail](#mail)\n        * [News](#news)\n\n## Apps\n",
         "## Contents\n* [Apps](#apps)\n  * [Chat](#chat)\n    * [Mail](#mail)\n    * [News](#news)\n  * [Chat rooms](#chat-rooms)\n\n## Apps\n",
         "## Contents\n* [Apps](#apps)\n  * [Chat](#chat)\n  * [Chat rooms](#chat-rooms)\n    * [News](#news)\n    * [Mail](#mail)\n\n## Apps\n",
         "## Contents\n* [Apps](#apps)\n  * [Chat](#chat)\n    * [Mail](#mail)\n    * [News](#news)\n  * [Chat rooms](#chat-rooms)\n\n## Apps\n"},
    };
    for (const CarefulCase& each : cases) expectCarefulMerge(each);

    // The contents reorganised on both sides, one keeping a line as it was, the other moving it
    // within the contents: wherever the merge puts it, it stays in the contents, above the
    // body's first heading, and the merge is the same in both orders.
    const std::string body = "\n## Apps\n* [Slack](https://s)\n\n## Databases\n* [Redis](https://r)\n* [Postgres](https://p)\n"
                             "\n## Editors\n* [Vim](https://v)\n\n## Games\n* [Chess](https://c)\n";
    const std::string databases = "* [Databases](#databases)\n";
    const std::string contents = "# Awesome\n## Contents\n* [Apps](#apps)\n" + databases + "* [Editors](#editors)\n* [Games](#games)\n";
    const std::string ours = "# Awesome\n## Contents\n* [Apps and tools](#apps)\n* [Editors](#editors)\n* [Games and play](#games)\n" +
                             databases + body + "* [Mongo](https://m)\n";
    const std::string theirs = "# Awesome\n## Contents\n* [Games](#games)\n* [Apps](#apps)\n" + databases + "* [Editing](#editors)\n" + body;
    const std::string merged = TextMerge::merge(contents + body, ours, theirs);
    EXPECT_EQ(merged, TextMerge::merge(contents + body, theirs, ours));
    const std::size_t bodyAt = merged.find("\n## Apps\n");
    ASSERT_NE(bodyAt, std::string::npos) << merged;
    EXPECT_NE(merged.find(databases), std::string::npos) << merged;
    EXPECT_LT(merged.rfind(databases), bodyAt) << merged;
}
