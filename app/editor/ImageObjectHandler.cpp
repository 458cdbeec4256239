/*
 * Tells Qt's text layout how large an image character is, and paints it. Both calls first unpack
 * the attachment from the character format; the size then comes from the attachment, given the
 * line width that the layout reports at that position. A character without an attachment takes up
 * the placeholder square and is left unpainted.
 */
#include "app/editor/ImageObjectHandler.h"

#include <QPainter>
#include <QPainterPath>

#include "app/editor/BlockLayout.h"
#include "app/editor/FormatAttributes.h"
#include "app/editor/ImageAttachment.h"

namespace inkslate {

ImageObjectHandler::ImageObjectHandler(BlockLayout* layout) : QObject(layout), layout_(layout) {}

ImageAttachment* ImageObjectHandler::attachment(const QTextFormat& format) {
    const QVariant value = format.property(formatattributes::propertyId(attachmentAttributeKey));
    const auto attached = formatattributes::fromVariant(value);
    if (!attached) return nullptr;
    // The attribute may hold another kind of value, and the holder another kind of object or none;
    // get_if and dynamic_cast turn each of these cases into null.
    const Attachment* holder = std::get_if<Attachment>(&*attached);
    return holder ? dynamic_cast<ImageAttachment*>(holder->object.get()) : nullptr;
}

QRectF ImageObjectHandler::handleRect(const QRectF& rect) {
    // For a box from (0, 0) to (100, 50) the handle covers (88, 38) to (98, 48).
    return QRectF(rect.right() - 12, rect.bottom() - 12, 10, 10);
}

QSizeF ImageObjectHandler::intrinsicSize(QTextDocument*, int position, const QTextFormat& format) {
    const ImageAttachment* image = attachment(format);
    if (!image) return {ImageAttachment::placeholderSize, ImageAttachment::placeholderSize};
    return image->bounds(layout_->lineFragmentWidth(position));
}

void ImageObjectHandler::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                    const QTextFormat& format) {
    const ImageAttachment* image = attachment(format);
    if (!image) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    corners.addRoundedRect(rect, 4, 4);
    painter->setClipPath(corners, Qt::IntersectClip);
    // While the pixels are still being decoded the box keeps its space but stays empty; the handle
    // below can be drawn all the same.
    if (!image->image().isNull()) {
        // Proportional, centred in the box.
        QSizeF size = image->image().size().toSizeF();
        size.scale(rect.size(), Qt::KeepAspectRatio);
        const QRectF target(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter->drawImage(target, image->image());
    }
    // Without this the rounded corner would cut into the handle. The restore() at the end brings
    // back the clip the painter came with.
    painter->setClipping(false);
    if (image->handleVisible) {
        QPainterPath handle;
        handle.addRoundedRect(handleRect(rect), 5, 5);
        painter->fillPath(handle, layout_->foreground());
        painter->setPen(QPen(layout_->background(), 1.5));
        painter->drawPath(handle);
    }
    painter->restore();
}

}  // namespace inkslate
