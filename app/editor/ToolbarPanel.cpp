/*
 * Builds the toolbar strip from a table and paints it in two layers: the panel fills the rounded
 * strip and the divider, then each child button draws its glyph over that. No button keeps
 * highlight state; while painting it calls back into the panel, which compares the button's action
 * with the model. A change in the model therefore only has to schedule a repaint. Clicks go the
 * other way, handing the button's action to the perform callback, and nothing here writes to the
 * model.
 */
#include "app/editor/ToolbarPanel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/editor/ToolbarModel.h"
#include "app/theme/Theme.h"

namespace inkslate {
namespace {

// A 26 × 24 button drawing its glyph; the highlight is the background colour at 25 %.
class ToolbarButton : public QAbstractButton {
public:
    // highlighted is asked on each paint rather than once, so the answer follows the model; it
    // must be callable, since paintEvent invokes it unchecked.
    ToolbarButton(QString glyph, std::function<bool()> highlighted, QWidget* parent)
        : QAbstractButton(parent), glyph_(std::move(glyph)), highlighted_(std::move(highlighted)) {
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(26, 24);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor background = Theme::background().resolved(palette());
        if (highlighted_()) {
            QColor fill = background;
            fill.setAlphaF(0.25);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 5, 5);
            painter.fillPath(path, fill);
        }
        QFont font = painter.font();
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        // Each style's glyph shows the style itself.
        font.setItalic(glyph_ == QLatin1String("I"));
        font.setUnderline(glyph_ == QLatin1String("U"));
        painter.setFont(font);
        painter.setPen(background);
        painter.drawText(rect(), Qt::AlignCenter, glyph_);
    }

private:
    QString glyph_;
    std::function<bool()> highlighted_;
};

struct ButtonSpec {
    const char* glyph;
    const char* label;
    ToolbarAction action;
};

}  // namespace

// Keeps model by reference, so the model must outlive the panel; perform is copied into each
// button's click handler.
ToolbarPanel::ToolbarPanel(const ToolbarModel& model, std::function<void(const ToolbarAction&)> perform)
    : model_(model) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    const ButtonSpec specs[] = {
        {"B", "Bold", InlineStyle::bold},
        {"I", "Italic", InlineStyle::italic},
        {"U", "Underline", InlineStyle::underline},
        {"</>", "Code", InlineStyle::code},
        {"\u2022\u2261", "Bulleted List", BlockType::bullet},
        {"1\u2261", "Numbered List", BlockType::ordered},
        {"{ }", "Code Block", BlockType::code},
    };
    for (const ButtonSpec& spec : specs) {
        // The bullet entry is the first block type in specs, so testing for it places one divider,
        // between styles and blocks.
        if (std::holds_alternative<BlockType>(spec.action) && std::get<BlockType>(spec.action) == BlockType::bullet) {
            auto* divider = new QWidget(this);
            divider->setFixedSize(1, 16);
            divider->setObjectName(QStringLiteral("divider"));
            row->addSpacing(3);
            row->addWidget(divider, 0, Qt::AlignVCenter);
            row->addSpacing(3);
        }
        // Copied because spec refers into the local array, while both lambdas live on with the
        // button.
        const ToolbarAction action = spec.action;
        auto* button = new ToolbarButton(QString::fromUtf8(spec.glyph), [this, action] { return isHighlighted(action); }, this);
        button->setToolTip(QString::fromUtf8(spec.label));
        button->setAccessibleName(QString::fromUtf8(spec.label));
        connect(button, &QAbstractButton::clicked, this, [perform, action] { perform(action); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        buttons_.emplace_back(button, action);
    }
    // Updating the panel also repaints the child buttons inside it, so they need no connection of
    // their own.
    connect(&model, &ToolbarModel::changed, this, qOverload<>(&QWidget::update));
    resize(sizeHint());
}

QAbstractButton* ToolbarPanel::button(const QString& toolTip) const {
    for (const auto& [button, action] : buttons_) {
        if (button->toolTip() == toolTip) return button;
    }
    return nullptr;
}

// Several styles can light up together, but the model holds one block type, so at most one block
// button does; with BlockType::paragraph none does.
bool ToolbarPanel::isHighlighted(const ToolbarAction& action) const {
    if (const auto* style = std::get_if<InlineStyle>(&action)) return model_.activeStyles().count(*style) > 0;
    return std::get<BlockType>(action) == model_.block();
}

void ToolbarPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath strip;
    strip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(strip, Theme::foreground().resolved(palette()));
    QColor line = Theme::background().resolved(palette());
    line.setAlphaF(0.5);
    // The divider widgets paint nothing themselves; as direct children, their geometry is already
    // in the panel's coordinates.
    for (QWidget* divider : findChildren<QWidget*>(QStringLiteral("divider")))
        painter.fillRect(divider->geometry(), line);
}

}  // namespace inkslate
