/*
 * Hands out shared pictures by file and fills in their pixels from a pool of two decoder threads.
 * picture() reads the size from the file's header on the main thread and queues the decoding; the
 * worker decodes without touching the Picture and posts the result back, so that finish() changes
 * it on the main thread. The map holds weak pointers: a picture lives as long as its users hold
 * it.
 */
#include "app/editor/ImageCache.h"

#include <cmath>
#include <fstream>
#include <system_error>

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QThread>

#include "app/editor/ImageAttachment.h"
#include "platform/Check.h"

namespace inkslate {
namespace fs = std::filesystem;

namespace {

void requireMainThread() {
    INKSLATE_CHECK(QThread::currentThread() == QCoreApplication::instance()->thread(),
                   "ImageCache used off the main thread");
}

// A size of at most ImageCache::maximumPixels with the aspect of size.
QSize bounded(QSize size) {
    const double pixels = static_cast<double>(size.width()) * size.height();
    if (pixels <= static_cast<double>(ImageCache::maximumPixels)) return size;
    // Both sides shrink by the square root of the pixel ratio and are then cut to whole numbers:
    // 8192 × 4096 has eight times the pixels allowed and becomes 2896 × 1448. The lower limit of 1
    // keeps a very thin picture from losing a side entirely.
    const double scale = std::sqrt(static_cast<double>(ImageCache::maximumPixels) / pixels);
    return {std::max(static_cast<int>(size.width() * scale), 1), std::max(static_cast<int>(size.height() * scale), 1)};
}

}  // namespace

ImageCache::ImageCache(QObject* parent) : QObject(parent) { decoders_.setMaxThreadCount(2); }

// The decoders hand their results to this object: they end before it goes.
ImageCache::~ImageCache() { decoders_.waitForDone(); }

ImageCache& ImageCache::shared() {
    requireMainThread();
    // The application object owns the cache and deletes it with its other children. The QPointer
    // then turns null, so a later application object gets a new cache instead of a dangling one.
    static QPointer<ImageCache> cache;
    if (!cache) cache = new ImageCache(QCoreApplication::instance());
    return *cache;
}

std::shared_ptr<const ImageCache::Picture> ImageCache::missingPicture() {
    static const auto missing = [] {
        auto picture = std::make_shared<Picture>();
        picture->image = ImageAttachment::missingImageSymbol();
        picture->naturalSize = picture->image.size();
        picture->missing = true;
        return picture;
    }();
    return missing;
}

QImage ImageCache::decode(const fs::path& file, std::uintmax_t maxBytes) {
    // Read through the bound: the file may have grown since it was looked at.
    std::ifstream in(file, std::ios::binary);
    QByteArray bytes;
    char chunk[1 << 16];
    // The last, short read puts the stream in a failed state but still reports its count, so
    // gcount() is tested and not the stream. Reading stops once the bytes exceed maxBytes, so an
    // oversized file is noticed without being read to its end.
    while (static_cast<std::uintmax_t>(bytes.size()) <= maxBytes && in.read(chunk, sizeof chunk).gcount() > 0)
        bytes.append(chunk, static_cast<qsizetype>(in.gcount()));
    if (bytes.isEmpty() || static_cast<std::uintmax_t>(bytes.size()) > maxBytes) return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Read whole, then scaled: Qt's scaled reading of PNG is twice as slow.
    QImageReader reader(&buffer);
    QImage image = reader.read();
    if (!image.isNull() && bounded(image.size()) != image.size())
        image = image.scaled(bounded(image.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::shared_ptr<const ImageCache::Picture> ImageCache::picture(const fs::path& file) {
    requireMainThread();
    std::error_code error;
    const auto modified = fs::last_write_time(file, error);
    if (error) return missingPicture();
    const auto bytes = fs::file_size(file, error);
    if (error) return missingPicture();
    const Key key{file.native(), static_cast<std::int64_t>(modified.time_since_epoch().count()), bytes};
    if (auto found = pictures_.find(key); found != pictures_.end()) {
        if (auto held = found->second.lock()) return held;
    }
    // An entry whose picture nobody holds is swept on a miss, which also clears the keys left by
    // earlier versions of a changed file.
    std::erase_if(pictures_, [](const auto& entry) { return entry.second.expired(); });

    auto picture = std::make_shared<Picture>();
    QImageReader header(QString::fromStdString(file.string()));
    picture->naturalSize = header.size();
    if (!picture->naturalSize.isValid() || picture->naturalSize.isEmpty()) {
        // A format that tells its size only by decoding: decode it now.
        const QImage image = decode(file, ImageAttachment::maximumFileSize);
        if (image.isNull()) return missingPicture();
        picture->naturalSize = image.size();
        picture->image = image;
    } else {
        picture->decoding = true;
        std::weak_ptr<Picture> waiting = picture;
        // The weak pointer lets a picture be dropped while its decoding is still queued. Capturing
        // this is sound because the destructor waits for the workers, and Qt discards queued calls
        // whose receiver is gone.
        decoders_.start([this, waiting, file] {
            const QImage image = decode(file, ImageAttachment::maximumFileSize);
            QMetaObject::invokeMethod(this, [this, waiting, image] { finish(waiting, image); }, Qt::QueuedConnection);
        });
    }
    pictures_[key] = picture;
    return picture;
}

void ImageCache::finish(const std::weak_ptr<Picture>& waiting, const QImage& image) {
    const std::shared_ptr<Picture> picture = waiting.lock();
    if (!picture) return;  // nothing shows it any more
    picture->decoding = false;
    if (!image.isNull()) {
        picture->image = image;
        emit picturesChanged(false);
        return;
    }
    const auto missing = missingPicture();
    // The shared object is changed in place, so all attachments holding it turn into the missing
    // picture together. Its size changes too, hence the true in the signal.
    picture->image = missing->image;
    picture->naturalSize = missing->naturalSize;
    picture->missing = true;
    emit picturesChanged(true);
}

void ImageCache::waitForDecoding() {
    requireMainThread();
    decoders_.waitForDone();
    // The results wait as queued calls to this object; delivering them here runs finish() before
    // returning, without a turn of the event loop.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

}  // namespace inkslate
