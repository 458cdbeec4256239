/*
 * Checks how ImageAttachment turns an image source into a picture: the size it takes in a line,
 * which sources resolve to a file in the notes folder, and how attachments to one file share a
 * picture through ImageCache. An attachment made from a path has its natural size at once, but its
 * pixels come later, so the tests call waitForDecoding before they look at a decoded image. The
 * file tests each work in a temporary folder of their own name, cleared at both ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <fstream>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include "app/editor/ImageAttachment.h"
#include "app/editor/ImageCache.h"

using namespace inkslate;
namespace fs = std::filesystem;

TEST(ImageAttachment, DisplaySizes) {
    struct Case {
        QSize picture;
        // Without a value the picture's own width is the starting point.
        std::optional<double> displayWidth;
        double lineFragment;
        QSizeF shown;
    };
    // The width is first limited to the line less 12, then raised to at least 40, and the height
    // follows the picture's ratio. So 800 in a line of 500 becomes 488, and a line of 30 leaves
    // 18, which the minimum lifts to 40.
    const Case cases[] = {
        {{800, 400}, std::nullopt, 500, {488, 244}},
        {{800, 400}, 300.0, 500, {300, 150}},
        {{20, 10}, std::nullopt, 500, {40, 20}},  // the minimum width enlarges small pictures
        {{800, 400}, std::nullopt, 30, {40, 20}},  // a narrow line still gives 40
        {{3, 2}, std::nullopt, 500, {40, 27}},    // 26.67 rounded
    };
    for (const Case& c : cases) {
        ImageAttachment image("assets/x.png", QImage(c.picture, QImage::Format_RGB32), c.displayWidth);
        EXPECT_EQ(image.bounds(c.lineFragment), c.shown) << c.picture.width() << "x" << c.picture.height();
    }
    // A null picture has no ratio to scale by and gets a fixed square, which is not raised to the
    // minimum width of 40.
    EXPECT_EQ(ImageAttachment("x", QImage()).bounds(500), QSizeF(24, 24));
}

TEST(ImageAttachment, ReadsOnlyRegularFilesOfBoundedSizeInsideTheNotesFolder) {
    const fs::path root = fs::temp_directory_path() / "inkslate-image-test";
    // Leftovers of an aborted run have to go first, because create_symlink throws when the link
    // already exists.
    fs::remove_all(root);
    const fs::path notes = root / "notes";
    fs::create_directories(notes / "assets");
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((notes / "assets" / "a.png").string())));
    ASSERT_TRUE(picture.save(QString::fromStdString((root / "outside.png").string())));
    fs::create_symlink(root / "outside.png", notes / "assets" / "link.png");
    {
        // The inner scope closes the empty file before resize_file stretches it to one byte over
        // the limit.
        std::ofstream big(notes / "assets" / "big.png", std::ios::binary);
    }
    fs::resize_file(notes / "assets" / "big.png", ImageAttachment::maximumFileSize + 1);

    EXPECT_TRUE(ImageAttachment::resolve("assets/a.png", notes).has_value());
    // Dots are accepted as long as the path they lead to stays inside the folder.
    EXPECT_TRUE(ImageAttachment::resolve("./assets/../assets/a.png", notes).has_value());
    const std::string rejected[] = {
        "",
        "../outside.png",                              // leaves the folder
        (root / "outside.png").string(),               // absolute: appended, names nothing
        "https://example.com/a.png",                   // an address is no path here
        "assets/link.png",                             // a link that points outside
        "assets",                                      // a folder
        "assets/big.png",                              // too large
        "assets/none.png",                             // missing
    };
    for (const std::string& source : rejected) EXPECT_FALSE(ImageAttachment::resolve(source, notes)) << source;

    const ImageAttachment loaded("assets/a.png", notes);
    EXPECT_FALSE(loaded.isMissing());
    EXPECT_EQ(loaded.naturalSize(), QSize(8, 4));
    // The size above is known without this wait, but the pixels below are not.
    ImageCache::shared().waitForDecoding();
    EXPECT_EQ(loaded.image().size(), QSize(8, 4));
    // A rejected source is missing from the start, with no wait. Its 24 wide symbol is raised to
    // 40, and 18 * 40 / 24 gives the height of 30.
    const ImageAttachment outside("../outside.png", notes);
    EXPECT_TRUE(outside.isMissing());
    EXPECT_EQ(outside.accessibilityDescription(), "Missing image");
    EXPECT_EQ(outside.image().size(), ImageAttachment::missingImageSymbol().size());
    EXPECT_EQ(outside.bounds(500), QSizeF(40, 30));  // the symbol sizes like any 24 × 18 picture
    fs::remove_all(root);
}

// Every image character of one file shares one decoded picture, decoded off the main thread and
// at most ImageCache::maximumPixels large; layout uses the file's own size from the start.
TEST(ImageAttachment, PicturesAreDecodedOnceSharedAndBounded) {
    const fs::path notes = fs::temp_directory_path() / "inkslate-image-cache-test";
    fs::remove_all(notes);
    fs::create_directories(notes / "assets");
    const QString file = QString::fromStdString((notes / "assets" / "big.png").string());
    // This makes 4,410,000 pixels. The limit checked below has an effect only while maximumPixels
    // is smaller, so the two need to change together.
    QImage big(2100, 2100, QImage::Format_Grayscale8);  // one byte a pixel: quick to write and read
    big.fill(Qt::gray);
    ASSERT_TRUE(big.save(file, "PNG", 90));

    std::vector<std::unique_ptr<ImageAttachment>> references;
    for (int i = 0; i < 16; ++i) references.push_back(std::make_unique<ImageAttachment>("assets/big.png", notes));
    for (const auto& reference : references) {
        // Checked before the wait, so sharing must not depend on a finished decode. The width of
        // 1988 is the line of 2000 less 12, taken from the file's 2100.
        EXPECT_TRUE(reference->sharesPictureWith(*references.front()));
        EXPECT_EQ(reference->naturalSize(), QSize(2100, 2100));
        EXPECT_EQ(reference->bounds(2000), QSizeF(1988, 1988));
    }
    ImageCache::shared().waitForDecoding();
    const QImage& decoded = references.front()->image();
    // A null image has zero width and height and would pass both comparisons that follow.
    ASSERT_FALSE(decoded.isNull());
    // Widened before multiplying, so that the product cannot overflow an int.
    EXPECT_LE(static_cast<std::int64_t>(decoded.width()) * decoded.height(), ImageCache::maximumPixels);
    EXPECT_EQ(decoded.width(), decoded.height());
    EXPECT_FALSE(references.front()->isMissing());

    // A changed file is a new picture.
    QImage small(30, 20, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(file));
    // Moves the write time clearly past that of the first save, even if both saves fall within one
    // tick of the file system's clock.
    fs::last_write_time(notes / "assets" / "big.png", fs::last_write_time(notes / "assets" / "big.png") + std::chrono::seconds(5));
    const ImageAttachment changed("assets/big.png", notes);
    EXPECT_FALSE(changed.sharesPictureWith(*references.front()));
    EXPECT_EQ(changed.naturalSize(), QSize(30, 20));

    // A file whose header reads but whose pixels do not ends as the missing-image symbol.
    {
        QFile corrupt(QString::fromStdString((notes / "assets" / "corrupt.png").string()));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "PNG"));
        // The search finds the chunk's four-letter name and the 4 steps over it. The header chunk
        // before it stays whole, so the size of 30 by 20 can still be read.
        const qsizetype data = bytes.indexOf("IDAT") + 4;  // the pixel data
        // The last 16 bytes are kept: the 4 byte checksum of the pixel data and the 12 byte end
        // chunk.
        for (qsizetype i = data; i < bytes.size() - 16; ++i) bytes[i] = char(0xA5);
        corrupt.write(bytes);
    }
    const ImageAttachment corrupt("assets/corrupt.png", notes);
    EXPECT_EQ(corrupt.naturalSize(), QSize(30, 20));
    ImageCache::shared().waitForDecoding();
    // The failure shows only once decoding has run, and the natural size then changes from the
    // header's to the symbol's.
    EXPECT_TRUE(corrupt.isMissing());
    EXPECT_EQ(corrupt.naturalSize(), ImageAttachment::missingImageSymbol().size());
    fs::remove_all(notes);
}
