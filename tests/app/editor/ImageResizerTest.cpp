/*
 * Drives image resizing with the mouse, from a drag on the handle to the width written in the
 * note's Markdown. The fixture puts a 400 by 200 picture on disk and loads a note that shows it
 * 200 wide; the tests then send mouse events to the viewport and compare the attachment's display
 * width, the text and the undo stack.
 */
#include "app/editor/ImageResizer.h"

#include <QImage>
#include <QMouseEvent>

#include "app/editor/ImageAttachment.h"
#include "app/editor/ImageObjectHandler.h"
#include "tests/app/editor/EditorFixture.h"

using namespace inkslate;

namespace {

class ImageResizerTest : public test::EditorFixture {
protected:
    ImageResizerTest() {
        // The file is on disk before the note loads, because loading reads the picture's size.
        std::filesystem::create_directories(notesDirectory() / "assets");
        QImage picture(400, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(QString::fromStdString((notesDirectory() / "assets" / "pic.png").string()));
        load(note);
    }

    const ImageAttachment& image() const { return *view.images().front().second; }
    // Computed afresh on each call, since the handle moves with the image's edge after a resize.
    QPointF handleCentre() const {
        return ImageObjectHandler::handleRect(view.imageRect(view.images().front().first)).center();
    }
    // Mouse events with fractional positions; the window position runs with the viewport's.
    void send(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &event);
    }
    void drag(QPointF from, double dx) {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, from + QPointF(dx, 0), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + QPointF(dx, 0), Qt::NoButton);
    }

    static constexpr char note[] = "before\n<img src=\"assets/pic.png\" alt=\"pic\" width=\"200\">\nafter\n";
};

}  // namespace

TEST_F(ImageResizerTest, DraggingTheHandleSetsTheWidthAsOneUndoStep) {
    ASSERT_EQ(view.images().size(), 1u);
    EXPECT_EQ(image().displayWidth, 200);
    const TextRange caret = view.selectedRange();
    // 200 + 57.4 gives 257: the text holds whole numbers.
    drag(handleCentre(), 57.4);
    EXPECT_EQ(image().displayWidth, 257);
    EXPECT_EQ(markdown(), "before\n<img src=\"assets/pic.png\" alt=\"pic\" width=\"257\">\nafter\n");
    EXPECT_EQ(view.selectedRange(), caret);
    ASSERT_EQ(view.undoStack().count(), 1);
    EXPECT_EQ(view.undoStack().undoText(), "Resize Image");

    // The shown width follows the text through undo and redo.
    view.undoStack().undo();
    EXPECT_EQ(markdown(), note);
    EXPECT_EQ(image().displayWidth, 200);
    view.undoStack().redo();
    EXPECT_EQ(image().displayWidth, 257);

    // 257 - 1000 is far below zero, so the width stops at the minimum.
    drag(handleCentre(), -1000);
    EXPECT_EQ(image().displayWidth, ImageAttachment::minimumWidth);
}

TEST_F(ImageResizerTest, APressUpToSixPointsOffTheHandleResizesFurtherOutSelects) {
    auto handle = [&] { return ImageObjectHandler::handleRect(view.imageRect(view.images().front().first)); };
    // The width grows by the distance moved, 200 + 10 = 210; the 5 points between press and handle
    // are not added.
    drag(QPointF(handle().right() + 5, handle().center().y()), 10);
    EXPECT_EQ(image().displayWidth, 210);

    drag(QPointF(handle().right() + 7, handle().center().y()), 10);
    EXPECT_EQ(image().displayWidth, 210);
    EXPECT_EQ(view.undoStack().count(), 1);
}

TEST_F(ImageResizerTest, AReadOnlyViewShowsTheDragButKeepsItsText) {
    view.setReadOnly(true);
    drag(handleCentre(), 30);
    // The shown width follows the drag, 200 + 30, while the text still says 200.
    EXPECT_EQ(image().displayWidth, 230);
    EXPECT_EQ(markdown(), note);
    EXPECT_EQ(view.undoStack().count(), 0);
}
