#pragma once

#include <functional>

#include <QWidget>

namespace inkslate {

// The note window: a frameless top-level window that is never closed, only hidden (a close
// request is handed to onCloseRequest), and that reports when it is exposed on screen.
class NotePanel : public QWidget {
    Q_OBJECT
public:
    explicit NotePanel(QWidget* parent = nullptr);

    std::function<void()> onCloseRequest;
    // Whether the window system currently shows any of the window.
    bool isExposed() const;

signals:
    // The window became shown or hidden on screen (mapped, unmapped, exposed or covered).
    void exposureChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool watchingHandle_ = false;
};

}  // namespace inkslate
