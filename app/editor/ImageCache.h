#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

namespace inkslate {

// The pictures of image files, each decoded once however many image characters show it, and
// off the main thread: a note that refers to a large picture many times opens at once, with
// the picture drawn when its decoding ends. A file is known by its path, modification time and
// size, so a changed file is read again. Decoded pictures are held at most maximumPixels large
// (a bigger one is scaled down; it is never shown wider than the text column anyway), and only
// while some image character shows them. Main thread only.
class ImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t maximumPixels = 4 * 1024 * 1024;

    struct Picture {
        QSize naturalSize;  // the file's own size in pixels; what layout uses
        QImage image;       // null while decoding
        bool missing = false;
        bool decoding = false;
    };

    // The cache of the running application.
    static ImageCache& shared();

    // The picture of a readable regular file. Its size is known at once; its pixels follow.
    std::shared_ptr<const Picture> picture(const std::filesystem::path& file);
    // The picture shown for a file that cannot be read.
    static std::shared_ptr<const Picture> missingPicture();

    // Waits until every decoding has ended and hands its result over.
    void waitForDecoding();

    // Decodes a file read whole (at most maxBytes), scaled to at most maximumPixels; a null
    // image when it cannot be read or decoded. Callable from any thread.
    static QImage decode(const std::filesystem::path& file, std::uintmax_t maxBytes);

signals:
    // Decoding ended for some picture; sizesChanged when one turned out unreadable and now
    // shows the missing-image symbol.
    void picturesChanged(bool sizesChanged);

private:
    explicit ImageCache(QObject* parent);
    ~ImageCache() override;
    void finish(const std::weak_ptr<Picture>& picture, const QImage& image);

    using Key = std::tuple<std::string, std::int64_t, std::uintmax_t>;
    std::map<Key, std::weak_ptr<Picture>> pictures_;
    QThreadPool decoders_;
};

}  // namespace inkslate
