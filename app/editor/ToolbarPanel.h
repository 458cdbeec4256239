#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "app/editor/ToolbarAction.h"

class QAbstractButton;

namespace inkslate {

class ToolbarModel;

// The strip of the inline toolbar: Bold, Italic, Underline, Code, a divider, Bulleted List,
// Numbered List, Code Block. Drawn in the palette's text colour with glyphs in its background
// colour; a button whose format the selection has is highlighted. The buttons never take the
// keyboard focus, so a click leaves the caret and selection in the text.
class ToolbarPanel : public QWidget {
    Q_OBJECT
public:
    ToolbarPanel(const ToolbarModel& model, std::function<void(const ToolbarAction&)> perform);

    // The button with this tooltip ("Bold", "Code Block", ...), or null.
    QAbstractButton* button(const QString& toolTip) const;
    bool isHighlighted(const ToolbarAction& action) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ToolbarModel& model_;
    std::vector<std::pair<QAbstractButton*, ToolbarAction>> buttons_;
};

}  // namespace inkslate
