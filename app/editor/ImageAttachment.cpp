/*
 * Turns an image source written in a note into a picture and a size to show it at. Construction
 * resolves the source to a real file and asks the shared cache for its picture, or takes the
 * missing picture when resolving fails; a ready image is wrapped in a picture of its own. Layout
 * asks bounds(), which takes off the line margin and leaves the scaling to displaySize().
 */
#include "app/editor/ImageAttachment.h"

#include <cmath>
#include <system_error>

#include <QPainter>
#include <QPainterPath>

namespace inkslate {
namespace fs = std::filesystem;

ImageAttachment::ImageAttachment(std::string source, const fs::path& directory, std::optional<double> width)
    : displayWidth(width), source_(std::move(source)) {
    const auto file = resolve(source_, directory);
    picture_ = file ? ImageCache::shared().picture(*file) : ImageCache::missingPicture();
}

ImageAttachment::ImageAttachment(std::string source, QImage image, std::optional<double> width)
    : displayWidth(width), source_(std::move(source)) {
    auto picture = std::make_shared<ImageCache::Picture>();
    picture->naturalSize = image.size();
    picture->image = std::move(image);
    picture_ = std::move(picture);
}

QString ImageAttachment::accessibilityDescription() const {
    return isMissing() ? QStringLiteral("Missing image") : QString();
}

QSizeF ImageAttachment::displaySize(double available) const {
    const QSize size = naturalSize();
    // A null image measures 0 × 0, which QSize counts as valid, so the width is tested as well
    // before anything is divided by it.
    if (!size.isValid() || size.width() <= 0) return {placeholderSize, placeholderSize};
    const double natural = size.width();
    const double wanted = displayWidth.value_or(natural);
    // The minimum is applied last and wins over the column and the picture's own width: a 10 × 10
    // picture is shown at 40 × 40. An 800 × 600 picture with 400 available becomes 400 × 300.
    const double width = std::max(std::min(available, wanted), minimumWidth);
    const double height = std::round(static_cast<double>(size.height()) / natural * width);
    return {width, height};
}

QSizeF ImageAttachment::bounds(double lineFragmentWidth) const {
    return displaySize(std::max(lineFragmentWidth - lineFragmentMargin, minimumWidth));
}

std::optional<fs::path> ImageAttachment::resolve(std::string_view source, const fs::path& directory) {
    if (source.empty() || directory.empty()) return std::nullopt;
    std::error_code error;
    // Appended as text: an absolute source or an address stays below the folder and names
    // nothing there.
    const fs::path candidate = fs::path(directory.native() + "/" + std::string(source));
    // canonical() follows symbolic links and ".." and fails for a path that doesn't exist, so the
    // comparison below is between real locations.
    const fs::path real = fs::canonical(candidate, error);
    if (error) return std::nullopt;
    const fs::path root = fs::canonical(directory, error);
    if (error) return std::nullopt;
    // Compared by whole path components, so a folder "notes-old" is not taken to lie inside
    // "notes". All of root must match and something of real must remain, which rules out the
    // folder itself.
    auto [rootEnd, realIt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (rootEnd != root.end() || realIt == real.end()) return std::nullopt;
    if (!fs::is_regular_file(real, error) || error) return std::nullopt;
    const auto size = fs::file_size(real, error);
    if (error || size > maximumFileSize) return std::nullopt;
    return real;
}

QImage ImageAttachment::missingImageSymbol() {
    // A framed landscape, drawn once: a sun over two hills.
    static const QImage symbol = [] {
        QImage image(24, 18, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink(128, 128, 128);
        painter.setPen(QPen(ink, 1.5));
        painter.drawRoundedRect(QRectF(1, 1, 22, 16), 3, 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(16.5, 6), 2, 2);
        QPainterPath hills;
        hills.moveTo(3, 15);
        hills.lineTo(9, 8);
        hills.lineTo(13, 12);
        hills.lineTo(16, 10);
        hills.lineTo(21, 15);
        hills.closeSubpath();
        painter.drawPath(hills);
        return image;
    }();
    return symbol;
}

}  // namespace inkslate
