/*
 * Draws notes in a real X server, checks selected pixels and fonts, and saves the pictures for a
 * person to look at. The tests share one pattern: build a view on the notes folder, set its
 * palette, apply the theme, size and show it, load Markdown, and process events before grabbing
 * it. Where the note holds an image, they also wait for the shared cache to finish decoding, or
 * the grab could miss it. The applied theme and the notes folder on disk are shared between tests,
 * so what one leaves there is visible to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBlock>
#include <QTextLayout>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>

#include "app/editor/ImageAttachment.h"
#include "app/editor/ImageCache.h"
#include "app/editor/ImageObjectHandler.h"
#include "app/editor/NoteTextView.h"
#include "app/theme/Theme.h"

using namespace inkslate;
namespace fs = std::filesystem;

namespace {

// Every block type, every inline style and an image.
constexpr char note[] =
    "# Heading one\n## Heading two\n### Heading three\n#### Heading four\n##### Heading five\n"
    "###### Heading six\n"
    "Plain text with **bold**, _italic_, <u>underline</u>, ~~strikethrough~~, `inline code`, "
    "<mark>marked</mark> and a [link](https://example.com), then a line<br>break inside the paragraph.\n"
    "- bullet at depth 0\n  - bullet at depth 1\n    - bullet at depth 2\n"
    "1. first ordered\n2. second ordered\n   1. nested ordered\n3. third ordered\n"
    "- [ ] an open task\n- [x] a finished task\n"
    "> A quote that runs long enough to wrap onto a second line inside the text column of the view.\n"
    "```cpp\nint main() {\n    return 0;\n}\n```\n"
    "---\n"
    "An image:\n"
    "<img src=\"assets/picture.png\" alt=\"gradient\" width=\"240\">\n"
    "The end.\n";

// Starts from the style's standard palette and replaces just the window and its text colour, dark
// text on light or the reverse. The tests set it on the view before applyTheme.
QPalette appearance(bool dark) {
    QPalette palette = QApplication::style()->standardPalette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(40, 40, 40));
        palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    } else {
        palette.setColor(QPalette::Window, QColor(240, 240, 240));
        palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    }
    return palette;
}

}  // namespace

TEST(Render, EveryBlockInEveryPaletteAndAppearance) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs in a real X server";
    const fs::path notes = fs::path(INKSLATE_BINARY_DIR) / "tests/app/render/notes";
    const fs::path out = fs::path(INKSLATE_BINARY_DIR) / "tests/app/render";
    fs::create_directories(notes / "assets");
    QImage picture(480, 240, QImage::Format_RGB32);
    {
        // The inner scope destroys the painter, which ends painting on the picture before it is
        // saved.
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 480, 240);
        gradient.setColorAt(0, QColor(40, 110, 200));
        gradient.setColorAt(1, QColor(240, 120, 60));
        painter.fillRect(picture.rect(), gradient);
    }
    ASSERT_TRUE(picture.save(QString::fromStdString((notes / "assets/picture.png").string())));

    for (Palette palette : palettes::allCases) {
        for (bool dark : {false, true}) {
            // The theme is applied before the view is built, so each view is created and loaded
            // under the palette being tested.
            Theme::apply(palette);
            NoteTextView view(notes);
            view.setPalette(appearance(dark));
            view.applyTheme();
            view.resize(720, 1000);
            view.show();
            view.load(std::string_view(note));
            ImageCache::shared().waitForDecoding();
            QApplication::processEvents();

            const QImage shot = view.grab().toImage();
            const std::string name = "editor-" + palettes::rawValue(palette) + (dark ? "-dark" : "-light") + ".png";
            ASSERT_TRUE(shot.save(QString::fromStdString((out / name).string()))) << name;

            const PaletteColors& colours = palettes::colors(palette);
            // A point two pixels in from the left edge and near the bottom, in the margin beside
            // the text, shows the bare background. resolved(dark) picks the variant of the colour
            // that belongs to the appearance.
            EXPECT_EQ(shot.pixelColor(2, shot.height() - 2), colours.background.resolved(dark)) << name;
            // Text was drawn in the palette's foreground somewhere in the top band.
            bool foreground = false;
            // The band covers x 8 to 199 and y 8 to 39, where the first heading is drawn. The
            // match is exact, so the blended pixels at glyph edges do not count and one fully
            // covered pixel is enough. Both loops stop at the first hit.
            for (int y = 8; y < 40 && !foreground; ++y)
                for (int x = 8; x < 200 && !foreground; ++x)
                    foreground = shot.pixelColor(x, y) == colours.foreground.resolved(dark);
            EXPECT_TRUE(foreground) << name;
        }
    }
    // The theme outlives the views, so the test leaves yellow applied for whatever runs next in
    // the same process.
    Theme::apply(Palette::yellow);
}

// A selection across paragraphs (inverted, over whole line boxes) and an image under the
// pointer, showing its resize handle.
TEST(Render, SelectionAndImageHandle) {
    // The note's picture.png is expected in this folder already. The test above writes it there,
    // and the isMissing check below depends on it.
    const fs::path notes = fs::path(INKSLATE_BINARY_DIR) / "tests/app/render/notes";
    NoteTextView view(notes);
    view.setPalette(appearance(false));
    view.applyTheme();
    view.resize(720, 700);
    view.show();
    view.load(std::string_view(note));
    ImageCache::shared().waitForDecoding();
    const std::u16string text = view.textStorage().string();
    const std::size_t from = text.find(u"Plain text");
    // Adding 6, the length of "bullet", ends the selection just after that word in the nested
    // item, so it starts in the paragraph and runs over several blocks.
    const std::size_t to = text.find(u"bullet at depth 1") + 6;
    view.setSelectedRange({from, to - from});
    // An image takes up one character in the text, the object replacement character U+FFFC, so
    // finding the first one finds the image.
    const std::size_t image = text.find(u'\uFFFC');
    QTextCursor at(view.document());
    // QTextCursor::charFormat describes the character before the cursor. The cursor therefore goes
    // one past the image to read the image's own format.
    at.setPosition(static_cast<int>(image) + 1);
    ImageAttachment* attachment = ImageObjectHandler::attachment(at.charFormat());
    ASSERT_NE(attachment, nullptr);
    EXPECT_FALSE(attachment->isMissing());
    // Setting the flag directly shows the handle without a pointer over the image.
    attachment->handleVisible = true;
    QApplication::processEvents();
    const QImage shot = view.grab().toImage();
    const fs::path out = fs::path(INKSLATE_BINARY_DIR) / "tests/app/render/editor-selection.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(out.string())));
}

// Inline code, loaded or made with the Code command, is drawn in the monospaced face: the glyphs
// that the text layout draws for it come from a fixed-pitch font, and those of the text around
// it do not.
TEST(Render, InlineCodeInTheMonospacedFace) {
    const fs::path notes = fs::path(INKSLATE_BINARY_DIR) / "tests/app/render/notes";
    for (bool dark : {false, true}) {
        NoteTextView view(notes);
        view.setPalette(appearance(dark));
        view.applyTheme();
        view.resize(720, 160);
        view.show();
        view.load(std::string_view("Loaded `inline code` beside body text.\n# Heading `with code`\n"
                                   "Made with the command: some code here.\n"));
        const std::u16string text = view.textStorage().string();
        const std::size_t made = text.find(u"some code");
        // The 9 characters of "some code" are selected, since the command works on the current
        // selection.
        view.setSelectedRange({made, 9});
        view.toggleCodeStyle();
        // Collapses the selection, so that no highlight covers the code in the saved picture.
        view.setSelectedRange({0, 0});
        QApplication::processEvents();

        // Whether every glyph drawn for the range comes from a fixed-pitch font.
        auto fixedPitch = [&](const std::u16string& piece) {
            const std::size_t at = text.find(piece);
            const QTextBlock block = view.document()->findBlock(static_cast<int>(at));
            // QTextLayout counts from the start of its own block, while the search gives a
            // position in the whole document. A piece found at 45 in a block that starts at 37
            // begins at 8 in the layout.
            const int from = static_cast<int>(at) - block.position();
            bool fixed = true;
            // A piece can be split into several runs, for instance when a fallback font supplies
            // some glyphs. One run in a proportional font is enough to make the answer false.
            for (const QGlyphRun& run : block.layout()->glyphRuns(from, static_cast<int>(piece.size()))) {
                const QRawFont font = run.rawFont();
                fixed = fixed && QFontDatabase::isFixedPitch(font.familyName(), font.styleName());
            }
            return fixed;
        };
        for (const std::u16string piece : {u"inline code", u"with code", u"some code"})
            EXPECT_TRUE(fixedPitch(piece)) << QString::fromStdU16String(piece).toStdString() << (dark ? " dark" : " light");
        for (const std::u16string piece : {u"beside body text", u"Heading", u"Made with"})
            EXPECT_FALSE(fixedPitch(piece)) << QString::fromStdU16String(piece).toStdString();

        const QImage shot = view.grab().toImage();
        const std::string name = std::string("editor-inline-code-") + (dark ? "dark" : "light") + ".png";
        ASSERT_TRUE(shot.save(QString::fromStdString((fs::path(INKSLATE_BINARY_DIR) / "tests/app/render" / name).string())));
    }
}
