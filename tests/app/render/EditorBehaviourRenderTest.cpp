/*
 * Renders the note editor twice, light then dark, and saves each result as a PNG in which a
 * toolbar floats over selected text while an image is held halfway through a resize drag. The test
 * writes a picture, loads a note that refers to it, then drives the rest itself: a virtual clock
 * brings up the toolbar, and synthetic mouse events sent to the viewport drag the image's handle.
 * The window is captured between the move and the release, so the shot holds the unfinished drag.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include "app/editor/ImageAttachment.h"
#include "app/editor/ImageCache.h"
#include "app/editor/ImageObjectHandler.h"
#include "app/editor/InlineToolbar.h"
#include "app/editor/NoteTextView.h"
#include "app/editor/ToolbarPanel.h"
#include "platform/VirtualScheduler.h"

using namespace inkslate;
namespace fs = std::filesystem;

namespace {

constexpr char note[] =
    "# Toolbar and resizing\n"
    "Some text with **bold** words and a sentence selected for the toolbar to float over.\n"
    "- a bullet item\n"
    "<img src=\"assets/resize.png\" alt=\"gradient\" width=\"260\">\n"
    "After the image.\n";

QPalette appearance(bool dark) {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(240, 240, 240));
    palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
    return palette;
}

// Delivers the event synchronously, so its effect can be checked as soon as the call returns.
// buttons is the state that holds once the event has happened: LeftButton for a press or a move,
// NoButton for a release.
void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

}  // namespace

// The toolbar over a selection and an image in the middle of a drag, light and dark.
TEST(Render, ToolbarOverSelectionAndImageMidResize) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs in a real X server";
    const fs::path out = fs::path(INKSLATE_BINARY_DIR) / "tests/app/render";
    const fs::path notes = out / "behaviour-notes";
    fs::create_directories(notes / "assets");
    QImage picture(480, 240, QImage::Format_RGB32);
    picture.fill(QColor(60, 130, 190));
    ASSERT_TRUE(picture.save(QString::fromStdString((notes / "assets/resize.png").string())));

    for (bool dark : {false, true}) {
        QWidget window;
        window.setPalette(appearance(dark));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout hands the view to window, which deletes it at the end of each round.
        // scheduler and toolbar are declared later, so they are destroyed first, while the view
        // still exists.
        auto* view = new NoteTextView(notes);
        layout->addWidget(view);
        view->applyTheme();
        window.resize(720, 520);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        view->setFocus();
        view->load(std::string_view(note));
        ImageCache::shared().waitForDecoding();
        QApplication::processEvents();

        VirtualScheduler scheduler;
        InlineToolbar toolbar(scheduler, [] { return Qt::NoButton; });
        const std::u16string text = view->textStorage().string();
        const std::size_t from = text.find(u"a sentence");
        // The length 10 covers exactly "a sentence".
        view->setSelectedRange({from, 10});
        toolbar.update(view);
        // No real time passes here: the toolbar's delayed refresh runs when the virtual clock
        // moves forward by that delay.
        scheduler.advance(InlineToolbar::refreshDelay);
        ASSERT_TRUE(toolbar.isShown());

        // Halfway through a drag of the image's handle.
        const auto [position, image] = view->images().front();
        const QPointF handle = ImageObjectHandler::handleRect(view->imageRect(position)).center();
        send(view->viewport(), QEvent::MouseButtonPress, handle, Qt::LeftButton);
        send(view->viewport(), QEvent::MouseMove, handle + QPointF(-80, 0), Qt::LeftButton);
        // The note gives the image a width of 260, and the pointer went 80 to the left: 260 - 80 =
        // 180.
        EXPECT_EQ(image->displayWidth, 180);
        QApplication::processEvents();

        const QImage shot = window.grab().toImage();
        const std::string name = std::string("editor-toolbar-resize-") + (dark ? "dark" : "light") + ".png";
        ASSERT_TRUE(shot.save(QString::fromStdString((out / name).string()))) << name;
        // Ends the drag before the window and its view go out of scope.
        send(view->viewport(), QEvent::MouseButtonRelease, handle + QPointF(-80, 0), Qt::NoButton);
    }
}
