#include "app/theme/Theme.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace inkslate {

namespace {

// Hands a change of the application palette on to every widget. Qt tells the application
// object but leaves widgets that already exist with the old colours.
class DesktopFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != qApp || event->type() != QEvent::ApplicationPaletteChange) return false;
        for (QWidget* widget : QApplication::allWidgets()) {
            QEvent change(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(widget, &change);
        }
        return false;
    }
};

}  // namespace

Theme& Theme::current() {
    static Theme* theme = new Theme;  // lives for the whole process, like the application
    return *theme;
}

void Theme::followDesktop() {
    static QPointer<QObject> follower;
    if (!qApp || follower) return;
    follower = new DesktopFollower(qApp);
    qApp->installEventFilter(follower);
}

void Theme::apply(Palette palette) {
    Theme& theme = current();
    if (theme.palette_ == palette) return;
    theme.palette_ = palette;
    emit theme.paletteChanged(palette);
}

}  // namespace inkslate
