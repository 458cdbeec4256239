#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "app/editor/ToolbarAction.h"
#include "app/editor/ToolbarModel.h"
#include "platform/Scheduler.h"

namespace inkslate {

class NoteTextView;
class ToolbarPanel;

// A strip of formatting buttons floating over the note window just above (or below) the
// selected text. It follows the selection once it has rested 0.15 s with no mouse button
// down, shows only for a non-empty selection of the focused view in the active window, and
// applies its buttons through the view's format commands.
class InlineToolbar : public QObject {
    Q_OBJECT
public:
    static constexpr double refreshDelay = 0.15;

    // pressedButtons answers the mouse buttons held now (the desktop's by default).
    explicit InlineToolbar(Scheduler& scheduler, std::function<Qt::MouseButtons()> pressedButtons = {});
    ~InlineToolbar() override;

    // The selection of view changed: refresh after the delay, restarted by every change.
    void update(NoteTextView* view);
    // Cancels a pending refresh and takes the strip off the window.
    void hide();
    void perform(const ToolbarAction& action);

    bool isShown() const;
    ToolbarModel& model() { return model_; }
    // The strip; it lives while the toolbar does, inside the note window while shown.
    ToolbarPanel& panel();

    // Where the strip's top-left corner goes, in window coordinates (y down): centred over the
    // selection's first line 6 above it, or 6 below it when its top would come within 30 of
    // the window's top; kept 4 inside the window's left and then right edge.
    static QPointF panelOrigin(const QRectF& window, const QRectF& firstLine, const QSizeF& panel);

private:
    void refresh();
    void updateModel(NoteTextView& view);
    // The first line of the selection, in the coordinates of the view's window.
    static QRectF firstLineRect(const NoteTextView& view);

    Scheduler& scheduler_;
    std::function<Qt::MouseButtons()> pressedButtons_;
    ToolbarModel model_;
    QPointer<ToolbarPanel> panel_;
    QPointer<NoteTextView> textView_;
    TaskHandle pendingUpdate_;
    // Lets a pending refresh find out that its toolbar is gone.
    std::shared_ptr<InlineToolbar*> self_;
};

}  // namespace inkslate
