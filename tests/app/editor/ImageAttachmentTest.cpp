#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QImage>

#include "app/editor/ImageAttachment.h"

using namespace inkslate;
namespace fs = std::filesystem;

TEST(ImageAttachment, DisplaySizes) {
    struct Case {
        QSize picture;
        std::optional<double> displayWidth;
        double lineFragment;
        QSizeF shown;
    };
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
    EXPECT_EQ(ImageAttachment("x", QImage()).bounds(500), QSizeF(24, 24));
}

TEST(ImageAttachment, ReadsOnlyRegularFilesOfBoundedSizeInsideTheNotesFolder) {
    const fs::path root = fs::temp_directory_path() / "inkslate-image-test";
    fs::remove_all(root);
    const fs::path notes = root / "notes";
    fs::create_directories(notes / "assets");
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((notes / "assets" / "a.png").string())));
    ASSERT_TRUE(picture.save(QString::fromStdString((root / "outside.png").string())));
    fs::create_symlink(root / "outside.png", notes / "assets" / "link.png");
    {
        std::ofstream big(notes / "assets" / "big.png", std::ios::binary);
    }
    fs::resize_file(notes / "assets" / "big.png", ImageAttachment::maximumFileSize + 1);

    EXPECT_TRUE(ImageAttachment::resolve("assets/a.png", notes).has_value());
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
    EXPECT_EQ(loaded.image().size(), QSize(8, 4));
    const ImageAttachment outside("../outside.png", notes);
    EXPECT_TRUE(outside.isMissing());
    EXPECT_EQ(outside.accessibilityDescription(), "Missing image");
    EXPECT_EQ(outside.image().size(), ImageAttachment::missingImageSymbol().size());
    EXPECT_EQ(outside.bounds(500), QSizeF(40, 30));  // the symbol sizes like any 24 × 18 picture
    fs::remove_all(root);
}
