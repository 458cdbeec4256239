// Holds a picture on the desktop's clipboard until it is terminated, as an image viewer does
// after "Copy": the real-window tests paste it into the application. Prints "ready" once it
// owns the clipboard.
#include <QGuiApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QPainter(&image).fillRect(8, 8, 24, 16, QColor(240, 200, 40));
    auto* data = new QMimeData;
    data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
