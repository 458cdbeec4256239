// Holds a picture on the desktop's clipboard until it is terminated, as an image viewer does
// after "Copy": the real-window tests paste it into the application. Given a file, holds the
// file's text instead, as an editor does after copying it; given a type as well, the file's
// bytes under that type besides. Prints "ready" once it owns the clipboard.
#include <QGuiApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    auto* data = new QMimeData;
    if (argc > 1) {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly)) return 1;
        const QByteArray bytes = file.readAll();
        data->setText(QString::fromUtf8(bytes));
        if (argc > 2) data->setData(QString::fromLocal8Bit(argv[2]), bytes);
    } else {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        QPainter(&image).fillRect(8, 8, 24, 16, QColor(240, 200, 40));
        data->setImageData(image);
    }
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
