#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>
#include <QSizeF>
#include <QString>

#include "app/editor/ImageCache.h"
#include "platform/AttributeValue.h"

namespace inkslate {

// The attribute under which an image character carries its ImageAttachment.
inline constexpr char attachmentAttributeKey[] = "attachment";

// The picture shown for one image character: loaded from the notes folder, sized to the text
// column. Sources come from notes that may arrive from other computers, so a source is read only
// when it names a regular file of bounded size inside the notes folder; anything else shows the
// missing-image symbol. Attachments of one file share its decoded picture (ImageCache), which
// may still be decoding: its size is known at once, its pixels follow.
class ImageAttachment : public AttachmentObject {
public:
    static constexpr double minimumWidth = 40;
    static constexpr double lineFragmentMargin = 12;
    static constexpr double placeholderSize = 24;
    static constexpr std::uintmax_t maximumFileSize = 32 * 1024 * 1024;

    // Loads source (as written in the Markdown) from directory.
    ImageAttachment(std::string source, const std::filesystem::path& directory,
                    std::optional<double> displayWidth = std::nullopt);
    // An attachment showing a picture already at hand (a null image shows nothing, 24 × 24).
    ImageAttachment(std::string source, QImage image, std::optional<double> displayWidth = std::nullopt);

    const std::string& source() const { return source_; }
    // The decoded picture: null while it is decoding; at most ImageCache::maximumPixels large.
    const QImage& image() const { return picture_->image; }
    // The picture's own size, which layout uses whatever the decoded size.
    QSize naturalSize() const { return picture_->naturalSize; }
    bool isMissing() const { return picture_->missing; }
    // Whether this shares its picture with other.
    bool sharesPictureWith(const ImageAttachment& other) const { return picture_ == other.picture_; }
    // "Missing image" for the placeholder symbol, else empty.
    QString accessibilityDescription() const;

    // The size shown for an available width: at most the width chosen or the picture's own,
    // never narrower than 40; height by the picture's aspect, rounded.
    QSizeF displaySize(double availableWidth) const;
    // The size in a line fragment of that width (12 less, but at least 40, is available).
    QSizeF bounds(double lineFragmentWidth) const;

    // The file that source names inside directory, or none when it is not a regular file of at
    // most maximumFileSize whose real path lies inside the directory.
    static std::optional<std::filesystem::path> resolve(std::string_view source,
                                                        const std::filesystem::path& directory);
    // The symbol shown for a picture that cannot be loaded.
    static QImage missingImageSymbol();

    std::optional<double> displayWidth;  // changed while the image is resized
    bool handleVisible = false;          // the resize handle shows while the pointer is over it

private:
    std::string source_;
    std::shared_ptr<const ImageCache::Picture> picture_;
};

}  // namespace inkslate
