#pragma once

#include <QObject>
#include <QTextObjectInterface>

namespace inkslate {

class BlockLayout;
class ImageAttachment;

// Sizes and draws the U+FFFC characters that carry an ImageAttachment: the picture with
// rounded corners and, while the pointer is over it, the resize handle at its corner.
class ImageObjectHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit ImageObjectHandler(BlockLayout* layout);

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                    const QTextFormat& format) override;

    // The attachment a character format carries, or null.
    static ImageAttachment* attachment(const QTextFormat& format);
    // The resize handle of an image drawn in rect: 10 × 10, 2 inside the bottom-right corner.
    static QRectF handleRect(const QRectF& rect);

private:
    BlockLayout* layout_;
};

}  // namespace inkslate
