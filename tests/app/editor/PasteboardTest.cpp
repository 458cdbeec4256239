/*
 * Moves notes, text, links and images through the pasteboard and checks what arrives. Most tests
 * load a note in which "|" marks the caret, or a pair of them the selection, then give mime data
 * straight to Pasteboard::insert or go through the view's own copy and paste and the application's
 * clipboard. They then compare the Markdown written back, the undo stack and the number of files
 * in the assets folder. The beep hook is reached through a static call and is not tied to one
 * test, so the fixture swaps it on construction and puts the real beep back at the end.
 */
#include "app/editor/Pasteboard.h"

#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "app/editor/ImageAttachment.h"
#include "tests/app/editor/EditorFixture.h"
#include "tests/support/MegabyteMarkdown.h"

using namespace inkslate;
namespace fs = std::filesystem;

namespace {

class PasteboardTest : public test::EditorFixture {
protected:
    PasteboardTest() {
        // The lambda holds this, so it must not stay in place after the fixture is gone; the
        // destructor replaces it.
        Pasteboard::beep() = [this] { ++beeps; };
    }
    ~PasteboardTest() override { Pasteboard::beep() = [] { QApplication::beep(); }; }

    // Counts the entries of the assets folder. If the folder is missing, or a plain file stands in
    // its place, opening it sets error instead of throwing and the result is 0, which the tests of
    // refused pastes rely on.
    std::size_t assetCount() const {
        std::error_code error;
        std::size_t count = 0;
        for (fs::directory_iterator it(notesDirectory() / "assets", error), end; !error && it != end; ++it) ++count;
        return count;
    }
    // An image file outside the notes folder.
    QUrl imageFile(const char* name, const char* format) {
        // The picture is written in the given format whatever the name says, so name and format
        // must be kept in step by the caller.
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const QString path = folder.filePath(QString::fromLatin1(name));
        picture.save(path, format);
        return QUrl::fromLocalFile(path);
    }
    // Takes ownership of data and deletes it on return, so a caller builds new data for each
    // paste. It goes around the clipboard and hands back insert's own result, which is false when
    // nothing was put in.
    bool paste(QMimeData* data) {
        std::unique_ptr<QMimeData> owned(data);
        return Pasteboard::insert(view, *owned);
    }
    // Offers the picture as image/png bytes only, with no text or address beside it, so a paste
    // has nothing else to choose. The caller owns the result; paste() takes it over.
    static QMimeData* pngData() {
        QImage picture(40, 40, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), bytes);
        return data;
    }
    static QMimeData* withText(const QString& text) {
        auto* data = new QMimeData;
        data->setText(text);
        return data;
    }

    // Counts over the whole test, not per paste.
    int beeps = 0;
};

}  // namespace

TEST_F(PasteboardTest, CopiesCarryMarkdownAndPlainText) {
    load("# |Head\n- **bold** line<br>two|\n");
    std::unique_ptr<QMimeData> copied(Pasteboard::createMimeData(view));
    ASSERT_TRUE(copied);
    // The selection starts after the heading's marker and stops before the last line end, yet the
    // Markdown has both the "# " and a final newline. The plain text below drops the markers and
    // turns the line break inside the item into a space.
    EXPECT_EQ(copied->data(Pasteboard::markdownType).toStdString(), "# Head\n- **bold** line<br>two\n");
    EXPECT_EQ(copied->text(), QStringLiteral("Head\nbold line two"));
    // The lists are compared in order, so the Markdown type must also come first.
    EXPECT_EQ(copied->formats(), (QStringList{Pasteboard::markdownType, QStringLiteral("text/plain")}));

    load("nothing| selected\n");
    // With only a caret there is nothing to copy, and the result is null rather than empty data.
    EXPECT_EQ(Pasteboard::createMimeData(view), nullptr);
}

TEST_F(PasteboardTest, AnImageCopiedToAnotherNoteKeepsItsFileAndWidth) {
    ASSERT_TRUE(paste(pngData()));
    ASSERT_EQ(assetCount(), 1u);
    // The paste chose the file's name, so it is read back from the view. The picture is 40 pixels
    // wide; asking for 120 shows that the width comes from the copied note and not from the file.
    const std::string source = "<img src=\"" + view.images().front().second->source() + "\" alt=\"\" width=\"120\">\n";
    view.load(std::string_view(source));
    ASSERT_EQ(markdown(), source);
    view.selectAll();
    view.copy();

    // The second view works on the same notes folder, so the copied source already names a file it
    // can use and the count stays at one.
    NoteTextView other(notesDirectory());
    other.paste();
    EXPECT_EQ(MarkdownCodec::markdown(other.textStorage().attributedString()), source);
    EXPECT_EQ(assetCount(), 1u);
    ASSERT_EQ(other.images().size(), 1u);
    // The two notes share the file but not the image object, so resizing in one view need not
    // touch the other.
    EXPECT_NE(other.images().front().second, view.images().front().second);
    EXPECT_EQ(other.images().front().second->displayWidth, 120);
}

TEST_F(PasteboardTest, MarkdownPastesAdaptOnlyAPlainFirstParagraph) {
    load("    - |\nx\n");
    auto* data = new QMimeData;
    // The first paragraph is plain, so it takes the block of the empty item at the caret, indent
    // included. The second has a block of its own and keeps it.
    data->setData(Pasteboard::markdownType, "first\n> second\n");
    ASSERT_TRUE(paste(data));
    EXPECT_EQ(markdown(), "    - first\n> second\nx\n");
    EXPECT_EQ(view.undoStack().undoText(), "Paste");
    // An empty item is written without the space after its dash, so this differs from the loaded
    // text.
    expectUndoRestores("    -\nx\n");

    load("- |\nx\n");
    data = new QMimeData;
    // Here the first paragraph is a heading, so it replaces the item's block instead of adapting
    // to it. The data has no final newline, and "x" must still stay on its own line.
    data->setData(Pasteboard::markdownType, "## head");
    ASSERT_TRUE(paste(data));
    EXPECT_EQ(markdown(), "## head\nx\n");
}

// Lines cut or copied with their line end (as Shift+Down from a line's start selects them)
// and pasted through the Markdown type go in as whole lines, each with its block, before the
// paragraph at the caret; one undo takes the paste back. A selection without a line end still
// pastes inline, and whole lines pasted inside a paragraph join it there.
TEST_F(PasteboardTest, LinesCutOrCopiedWithTheirLineEndPasteAsWholeLines) {
    struct Case {
        const char* name;
        const char* note;  // "|" marks the selection
        bool cut;
        const char* pasteBefore;  // the caret goes before this text; empty: the note's end
        const char* afterPaste;
    };
    const Case cases[] = {
        {"a checklist line moved down", "- [ ] alpha\n- [x] |bravo two\n- [ ] |charlie\n- [ ] echo five\n", true,
         "echo five", "- [ ] alpha\n- [ ] charlie\n- [x] bravo two\n- [ ] echo five\n"},
        {"the first line, plain, moved before a list item", "|First of the pair.\n# |Middle\n- last\n", true, "last",
         "# Middle\nFirst of the pair.\n- last\n"},
        {"several lines of other blocks moved down",
         "# |Title\n> quoted\n```c\nint x;\n```\n  - |deep\n1. item\n", true, "item",
         "  - deep\n# Title\n> quoted\n```c\nint x;\n```\n1. item\n"},
        {"the last line moved to the top", "one\ntwo\n- [ ] |last\n|\n", true, "one", "- [ ] last\none\ntwo\n\n"},
        {"a line moved to the note's end", "- |alpha\n|bravo\n\n", true, "", "bravo\n- alpha\n\n"},
        {"a heading line duplicated", "## |Head\n- |item\n", false, "item", "## Head\n## Head\n- item\n"},
        {"an empty line duplicated", "a\n|\n|b\n", false, "b", "a\n\n\nb\n"},
        {"a word pasted inline into a list item", "plain |word| here\n- item\n", false, "item",
         "plain word here\n- worditem\n"},
        {"a line pasted inside a list item", "|plain line\n- |item\n", false, "em", "plain line\n- itplain line\n- em\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.note);
        const std::string before = markdown();
        c.cut ? view.cut() : view.copy();
        // After a cut this is the shortened note, after a copy the same text as before. Undoing
        // the paste must stop exactly here.
        const std::string afterCopy = markdown();
        const std::u16string target = QString::fromUtf8(c.pasteBefore).toStdU16String();
        // The target is looked up after the cut, so the offset already allows for the removed
        // text. The storage holds no list or heading markers: for "em" in the last row, "plain
        // line\n" takes 11 and "it" 2, which gives 13.
        const std::size_t at = target.empty() ? view.textStorage().length() : view.textStorage().string().find(target);
        ASSERT_NE(at, std::u16string::npos);
        view.setSelectedRange({at, 0});
        const int steps = view.undoStack().count();
        view.paste();
        EXPECT_EQ(markdown(), c.afterPaste);
        // The paste must add one step even when it brings several paragraphs, or a single undo
        // would leave half of it behind.
        EXPECT_EQ(view.undoStack().count(), steps + 1);
        view.undoStack().undo();
        EXPECT_EQ(markdown(), afterCopy);
        // One step further back the cut itself is undone, so cut and paste must not merge into one
        // step.
        expectUndoRestores(before);
    }
}

// The whole note copied keeps its final empty line, pasted back over itself or into an empty
// note; so does the plain text.
TEST_F(PasteboardTest, TheWholeNoteCopiedPastesBackWhole) {
    // The blank line at the end stands for an empty last paragraph, which is easily lost when the
    // text is split into lines.
    const std::string note = "# Title\n- [x] done\n> quote\n\n";
    view.load(std::string_view(note));
    view.selectAll();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data(Pasteboard::markdownType).toStdString(), note);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Title\ndone\nquote\n"));
    view.selectAll();
    view.paste();
    EXPECT_EQ(markdown(), note);
    // Removing the selected note and putting in the copy count as one step together.
    EXPECT_EQ(view.undoStack().count(), 1);
    view.load(std::string_view());
    view.paste();
    EXPECT_EQ(markdown(), note);
    // The caret is left in the empty last paragraph, which is plain, so the letter does not join
    // the quote above it.
    type("z");
    EXPECT_EQ(markdown(), "# Title\n- [x] done\n> quote\nz\n");
}

TEST_F(PasteboardTest, PlainTextKeepsTheListItemOnEveryLine) {
    load("- a|\n");
    // The first line joins the item's text at the caret, giving "aone"; each later line starts a
    // paragraph with the same block.
    ASSERT_TRUE(paste(withText(QStringLiteral("one\ntwo\nthree"))));
    EXPECT_EQ(markdown(), "- aone\n- two\n- three\n");
    EXPECT_EQ(view.undoStack().count(), 1);
    expectUndoRestores("- a\n");
}

TEST_F(PasteboardTest, WebAddressesLinkTheSelectionOrGoInLinked) {
    load("see |this| page\n");
    // The blanks and the newline around the address are dropped before it is used. With words
    // selected, the address becomes their link and the words stay, which is why the undo step is
    // named for a link and not for a paste.
    ASSERT_TRUE(paste(withText(QStringLiteral("  https://example.com/a?b=1 \n"))));
    EXPECT_EQ(markdown(), "see [this](https://example.com/a?b=1) page\n");
    EXPECT_EQ(view.undoStack().undoText(), "Add Link");
    expectUndoRestores("see this page\n");

    load("at |\n");
    ASSERT_TRUE(paste(withText(QStringLiteral(" https://example.com "))));
    // Without a selection the address serves as both text and link, which Markdown writes in angle
    // brackets.
    EXPECT_EQ(markdown(), "at <https://example.com>\n");
    EXPECT_EQ(view.undoStack().undoText(), "Paste");

    // None of these becomes a link: the first has other words before its address, the second has a
    // scheme that is not for the web and the third has no scheme. They go in unchanged.
    for (const char* text : {"two words.com http://x", "mailto:someone", "no-scheme.example"}) {
        load("|");
        ASSERT_TRUE(paste(withText(QString::fromUtf8(text))));
        EXPECT_EQ(markdown(), std::string(text) + "\n");
    }
}

TEST_F(PasteboardTest, RichTextIsImported) {
    load("|");
    auto* html = new QMimeData;
    html->setHtml(QStringLiteral("<p><b>bold</b> and <i>it</i></p><ul><li>item</li></ul>"));
    // The plain version lacks the bold and the list, so the expected Markdown can only come from
    // the HTML.
    html->setText(QStringLiteral("bold and it\nitem"));
    ASSERT_TRUE(paste(html));
    EXPECT_EQ(markdown(), "**bold** and _it_\n- item\n");

    load("|");
    auto* rtf = new QMimeData;
    // No plain text goes along, so nothing but the RTF reader can produce this result.
    rtf->setData(QStringLiteral("text/rtf"), "{\\rtf1\\ansi {\\b bold} plain\\par}");
    ASSERT_TRUE(paste(rtf));
    EXPECT_EQ(markdown(), "**bold** plain\n");

    // An empty import falls back to the plain text.
    load("|");
    auto* empty = new QMimeData;
    // The paragraph holds only a blank, so the import yields no text worth inserting.
    empty->setHtml(QStringLiteral("<p> </p>"));
    empty->setText(QStringLiteral("fallback"));
    ASSERT_TRUE(paste(empty));
    EXPECT_EQ(markdown(), "fallback\n");
}

TEST_F(PasteboardTest, DroppedImageFilesBecomeNewPngsInOneStep) {
    load("|");
    auto* drop = new QMimeData;
    // Neither file is a PNG, so each must be converted on its way into the assets folder, not just
    // copied.
    drop->setUrls({imageFile("a.jpg", "JPG"), imageFile("b.bmp", "BMP")});
    ASSERT_TRUE(paste(drop));
    EXPECT_EQ(assetCount(), 2u);
    EXPECT_EQ(view.undoStack().count(), 1);
    EXPECT_EQ(view.undoStack().undoText(), "Insert Image");
    expectUndoRestores("\n");
    view.undoStack().redo();
    // Each image is a single object replacement character in the text. After the undo and redo
    // both must still find their files, as isMissing() below confirms.
    EXPECT_EQ(view.textStorage().string(), u"\uFFFC\uFFFC");
    for (const auto& [position, image] : view.images()) {
        EXPECT_TRUE(image->source().starts_with("assets/") && image->source().ends_with(".png"));
        EXPECT_FALSE(image->isMissing());
    }

    // A file that is no image goes in as its path; mixed with images only the images go in.
    load("|");
    QFile text(folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    auto* file = new QMimeData;
    // Only the path matters here; the file is empty.
    file->setUrls({QUrl::fromLocalFile(text.fileName())});
    ASSERT_TRUE(paste(file));
    EXPECT_EQ(view.textStorage().string(), text.fileName().toStdU16String());
    load("|");
    auto* mixed = new QMimeData;
    // The text file comes first in the list, yet its path is left out because an image is among
    // the dropped files.
    mixed->setUrls({QUrl::fromLocalFile(text.fileName()), imageFile("c.png", "PNG")});
    ASSERT_TRUE(paste(mixed));
    EXPECT_EQ(view.textStorage().string(), u"\uFFFC");
}

TEST_F(PasteboardTest, PastedImageDataBecomesAPng) {
    for (const char* format : {"PNG", "TIFF"}) {
        SCOPED_TRACE(format);
        load("|");
        QImage picture(12, 8, QImage::Format_RGB32);
        picture.fill(Qt::green);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, format));
        auto* data = new QMimeData;
        // The type is built from the format's name in lower case, giving image/png and image/tiff.
        data->setData(QStringLiteral("image/") + QString::fromLatin1(format).toLower(), bytes);
        ASSERT_TRUE(paste(data));
        ASSERT_EQ(view.images().size(), 1u);
        EXPECT_EQ(view.images().front().second->naturalSize(), QSize(12, 8));
    }
    // One file per format: loading an empty note between the two passes does not remove the first.
    EXPECT_EQ(assetCount(), 2u);
}

TEST_F(PasteboardTest, OnlyRegularImageFilesAreRead) {
    // A pipe named like an image would block a read forever; a folder is no image either.
    const QString pipe = folder.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    const QString directory = folder.filePath(QStringLiteral("folder.png"));
    ASSERT_TRUE(QDir().mkpath(directory));
    load("|");
    auto* drop = new QMimeData;
    drop->setUrls({QUrl::fromLocalFile(pipe), QUrl::fromLocalFile(directory)});
    ASSERT_TRUE(paste(drop));
    // Both count as files that are no image, so their paths go in, one to a line in the order
    // dropped.
    EXPECT_EQ(view.textStorage().string(), (pipe + u'\n' + directory).toStdU16String());
    EXPECT_EQ(assetCount(), 0u);
}

TEST_F(PasteboardTest, ImagesThatCannotBeStoredBeepAndChangeNothing) {
    // The notes folder has to exist before a file can take the name of its assets folder.
    fs::create_directories(notesDirectory());
    QFile blocker(QString::fromStdString((notesDirectory() / "assets").string()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    load("|");
    auto* drop = new QMimeData;
    drop->setUrls({imageFile("a.png", "PNG"), imageFile("b.png", "PNG")});
    EXPECT_FALSE(paste(drop));
    // Each image that fails beeps for itself; the first failure does not end the drop.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(view.textStorage().length(), 0u);
    // A failed drop must not leave an empty step for the user to undo.
    EXPECT_EQ(view.undoStack().count(), 0);
}

TEST_F(PasteboardTest, AReadOnlyViewTakesNothingAndLeavesNoFile) {
    load("|");
    view.setReadOnly(true);
    // The refusal has to come before the picture is stored, or a file would be left that no note
    // refers to.
    EXPECT_FALSE(paste(pngData()));
    EXPECT_FALSE(paste(withText(QStringLiteral("text"))));
    EXPECT_EQ(assetCount(), 0u);
    EXPECT_EQ(view.textStorage().length(), 0u);
}

TEST_F(PasteboardTest, PasteAsPlainTextInsertsMarkdownLiterally) {
    load("- |\nx\n");
    QApplication::clipboard()->setText(QStringLiteral("**not bold** [x](y)"));
    view.pasteAsPlainText();
    // The characters that would start bold text or a link are escaped, so reading the note again
    // gives the same literal text. The parentheses need no escape once the brackets have theirs.
    EXPECT_EQ(markdown(), "- \\*\\*not bold\\*\\* \\[x\\](y)\nx\n");
    EXPECT_EQ(view.undoStack().undoText(), "Paste");
}

// A whole 1 MB note pasted into an empty note and over its own text: the caret at the end, in
// view, with only the paragraphs around it laid out at once and the rest in idle time, the view
// staying at the end meanwhile; undo brings back what was there, and typing goes on at the end.
TEST_F(PasteboardTest, AMegabytePasteShowsItsEndAtOnceAndLaysOutTheRestLater) {
    const std::string note = inkslate::test::megabyteMarkdown();
    view.load(std::string_view(note));
    view.selectAll();
    // Made once, before the loop reloads the view, so the data must not depend on the view's text.
    // insert only borrows it, which lets both passes use it.
    const std::unique_ptr<QMimeData> copied(Pasteboard::createMimeData(view));
    for (const bool overItsText : {false, true}) {
        SCOPED_TRACE(overItsText ? "over its text" : "into an empty note");
        const std::string before = overItsText ? note : std::string();
        view.load(std::string_view(before));
        if (overItsText) view.selectAll();
        // Reset after loading and selecting, so that only the paragraphs laid out by the paste are
        // counted.
        view.blockLayout().resetLayoutCount();
        ASSERT_TRUE(Pasteboard::insert(view, *copied));
        EXPECT_LT(view.blockLayout().layoutCount(), 200);  // of some 24,000 paragraphs
        EXPECT_EQ(markdown(), note);
        EXPECT_EQ(caret(), view.textStorage().length());
        EXPECT_EQ(view.undoStack().undoText(), "Paste");
        // The cursor's rectangle is relative to the viewport, so a top below zero means it has
        // scrolled out above.
        const auto caretInView = [&] {
            const QRect shown = view.cursorRect();
            return shown.top() >= 0 && shown.bottom() <= view.viewport()->height();
        };
        EXPECT_TRUE(caretInView());
        // The rest is laid out as events are processed. The limit makes a layout that never ends
        // fail the next assertion instead of hanging the test.
        for (int i = 0; i < 100000 && view.blockLayout().hasPendingLayout(); ++i) QCoreApplication::processEvents();
        ASSERT_FALSE(view.blockLayout().hasPendingLayout());
        EXPECT_TRUE(caretInView()) << "the view left the end while the rest was laid out";
        view.undoStack().undo();
        EXPECT_EQ(view.textStorage().string(), MarkdownCodec::attributedString(before).string());
        view.undoStack().redo();
        EXPECT_EQ(markdown(), note);
        type("z");
        // The note ends in a newline, so the letter stands alone in the last paragraph.
        EXPECT_TRUE(view.textStorage().string().ends_with(u"roof.\nz"));
    }
}

// Text pasted over the whole of a long note is normalised as any paste is, whichever way it is
// read in: a rule that holds text becomes a plain paragraph, and image keys on a letter go.
TEST_F(PasteboardTest, TextPastedOverAWholeLongNoteIsNormalised) {
    std::u16string lines;
    while (lines.size() < 100'000) lines += u"a line of text\n";
    Attributes image;
    image.emplace(ikImageSource, std::string("picture.png"));
    const struct {
        const char* name;
        Attributes first;
        std::string expected;
    } cases[] = {
        {"plain", {}, "first\n"},
        {"a rule holding text", BlockInfo(BlockType::horizontalRule).attributes(), "first\n"},
        {"an image key on letters", image, "first\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(QString::fromStdU16String(lines).toStdString());
        view.selectAll();
        // The first line's attributes cover its newline too. The long plain text after it makes
        // the paste large, like the note it replaces.
        AttributedString text(u"first\n", c.first);
        text.append(AttributedString(lines));
        // Goes in below the mime data, as attributed text, so the odd attributes reach the paste
        // just as they were set.
        ASSERT_TRUE(Pasteboard::insertPasted(view, std::move(text), QStringLiteral("Paste"), Pasteboard::FirstParagraph::keepsItsBlock));
        const std::string written = markdown();
        // Only the start is compared, as the rest is thousands of equal lines.
        EXPECT_EQ(written.substr(0, c.expected.size()), c.expected);
        // An image key left on a letter would be written out as an image.
        EXPECT_EQ(written.find("!["), std::string::npos);
        EXPECT_EQ(view.textStorage().blockInfo(0).type, BlockType::paragraph);
    }
}

// Plain lines pasted over the whole of a long list (under a heading) become its items, and the
// empty last line their line break leaves goes on with the list, not the heading.
TEST_F(PasteboardTest, TypingAfterLinesPastedOverAWholeLongListGoesOnInTheList) {
    std::string list = "# Heading\n", lines, items;
    for (int i = 0; list.size() < 100'000; ++i) list += "- item " + std::to_string(i) + "\n";
    for (int i = 0; i < 3; ++i) {
        lines += "line " + std::to_string(i) + "\n";
        items += "- line " + std::to_string(i) + "\n";
    }
    view.load(std::string_view(list));
    // The heading is selected along with the list, so it is gone from the expected text, yet the
    // pasted lines must not take its block.
    view.selectAll();
    ASSERT_TRUE(paste(withText(QString::fromStdString(lines))));
    // The pasted text ends in a newline, so the caret is in an empty paragraph and the letter
    // shows which block that paragraph was given.
    type("z");
    EXPECT_EQ(markdown(), items + "- z\n");
}
