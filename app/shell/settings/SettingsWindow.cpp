/*
 * Builds the settings form section by section and keeps it in step with the stored state. User
 * actions go straight to AppSettings, GlobalHotKey or LoginItem. The palette and float controls
 * follow change signals from the settings, while launch at login reads its entry again after each
 * click. The sections must be built before the constructor connects those signals, since the
 * handlers use widgets the sections create. Problems appear in red captions, whose hidden state is
 * also what the accessors report from.
 */
#include "app/shell/settings/SettingsWindow.h"

#include "app/shell/account/SyncSettingsSection.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/shell/settings/AppSettings.h"
#include "app/shell/window/AuxiliaryWindow.h"
#include "app/shell/system/GlobalHotKey.h"
#include "app/shell/settings/PaletteSwatch.h"

namespace inkslate {

namespace {

// Starts hidden because showRed() reveals it only with text. The font is 85% of the default, so 10
// points become 8.5.
QLabel* captionLabel() {
    auto* label = new QLabel;
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->hide();
    return label;
}

void showRed(QLabel* label, const QString& text) {
    label->setText(text);
    label->setStyleSheet("color: red;");
    label->setVisible(!text.isEmpty());
}

QGroupBox* section() {
    auto* box = new QGroupBox;
    box->setFlat(false);
    return box;
}

}  // namespace

SettingsWindow::SettingsWindow(AppSettings& settings, GlobalHotKey* hotKey, LoginItem loginItem,
                               SyncController* sync, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      settings_(settings),
      hotKey_(hotKey),
      loginItem_(std::move(loginItem)) {
    setWindowTitle("Inkslate Settings");
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* column = new QVBoxLayout(this);
    // The window follows its size hint, so it grows and shrinks as the red captions come and go.
    column->setSizeConstraint(QLayout::SetFixedSize);
    for (QWidget* part : {buildColorSection(), buildShortcutSection(), buildFloatSection(),
                          static_cast<QWidget*>(new SyncSettingsSection(sync)), buildVersionSection()}) {
        // Gives each section the width the margins leave: margins of 9 on both sides make it 420 -
        // 18 = 402.
        part->setFixedWidth(formWidth - column->contentsMargins().left() - column->contentsMargins().right());
        column->addWidget(part);
    }
    connect(&settings_, &AppSettings::paletteChanged, this, &SettingsWindow::refreshSwatches);
    connect(&settings_, &AppSettings::alwaysOnTopChanged, this, [this](bool on) {
        // Without the blocker, setChecked() would emit toggled and send the value back to the
        // settings that just announced it.
        QSignalBlocker quiet(floatOnTop_);
        floatOnTop_->setChecked(on);
    });
    // Centred across, but a fixed 200 above the middle whatever the height: a centre of (960, 540)
    // puts the corner at (750, 340).
    if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - QPoint(formWidth / 2, 200));
    AuxiliaryWindow::addCloseKeys(*this);
}

QWidget* SettingsWindow::buildColorSection() {
    auto* box = section();
    auto* form = new QFormLayout(box);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (Palette palette : palettes::allCases) {
        auto* swatch = new PaletteSwatch(palette);
        // Only stores the choice; the ring moves when paletteChanged reaches refreshSwatches().
        connect(swatch, &QAbstractButton::clicked, this, [this, palette] { settings_.setPalette(palette); });
        row->addWidget(swatch);
        swatches_.push_back(swatch);
    }
    row->addStretch(1);
    form->addRow("Color", row);
    // paletteChanged is not connected yet at this point, so the first selection is set directly.
    refreshSwatches();
    return box;
}

void SettingsWindow::refreshSwatches() {
    for (PaletteSwatch* swatch : swatches_) swatch->setSelected(swatch->palette() == settings_.palette());
}

QWidget* SettingsWindow::buildShortcutSection() {
    auto* box = section();
    auto* column = new QVBoxLayout(box);
    auto* form = new QFormLayout;
    auto* recorderRow = new QHBoxLayout;
    recorder_ = new QKeySequenceEdit;
    recorder_->setObjectName("shortcutRecorder");
    auto* clear = new QPushButton("Clear");
    recorderRow->addWidget(recorder_, 1);
    recorderRow->addWidget(clear);
    form->addRow("Show or hide Inkslate:", recorderRow);
    column->addLayout(form);
    shortcutProblem_ = captionLabel();
    // Put into the box before any text is shown: a label made visible without a parent would open
    // as a window of its own.
    column->addWidget(shortcutProblem_);
    // recordShortcut() uses hotKey_ without a null check, so it may be connected only in this
    // branch.
    if (hotKey_) {
        if (hotKey_->key()) recorder_->setKeySequence(hotKey_->key()->keySequence());
        showShortcutProblem(hotKey_->problem());
        connect(recorder_, &QKeySequenceEdit::editingFinished, this, &SettingsWindow::recordShortcut);
        connect(clear, &QPushButton::clicked, this, [this] {
            recorder_->clear();
            showShortcutProblem(hotKey_->setKey(std::nullopt));
        });
    } else {
        recorder_->setEnabled(false);
        clear->setEnabled(false);
    }

    launchAtLogin_ = new QCheckBox("Launch at login");
    launchAtLogin_->setChecked(loginItem_.isEnabled());
    // Only the user's clicks run the action: the state it sets afterwards is no new request.
    connect(launchAtLogin_, &QCheckBox::clicked, this, &SettingsWindow::launchAtLoginChanged);
    column->addWidget(launchAtLogin_);
    launchError_ = captionLabel();
    column->addWidget(launchError_);
    return box;
}

// Takes only the first combination: "Ctrl+K, Ctrl+B" records Ctrl+K, and the field is rewritten to
// show just that. An empty field changes nothing, as removing the shortcut is left to the Clear
// button. A refused combination puts back the keys in force, or empties the field when there are
// none.
void SettingsWindow::recordShortcut() {
    QKeySequence sequence = recorder_->keySequence();
    if (sequence.isEmpty()) return;
    auto key = HotKey::fromKeyCombination(sequence[0]);
    if (!key) {
        showShortcutProblem("Use a key together with Ctrl, Alt or Super.");
        recorder_->setKeySequence(hotKey_->key() ? hotKey_->key()->keySequence() : QKeySequence());
        return;
    }
    recorder_->setKeySequence(key->keySequence());
    showShortcutProblem(hotKey_->setKey(key));
}

void SettingsWindow::showShortcutProblem(const std::string& problem) {
    showRed(shortcutProblem_, QString::fromStdString(problem));
}

QString SettingsWindow::shortcutProblem() const {
    // isHidden() reads the label's own flag, so the answer holds even while the whole window is
    // hidden; isVisible() would then be false.
    return shortcutProblem_->isHidden() ? QString() : shortcutProblem_->text();
}

void SettingsWindow::launchAtLoginChanged(bool on) {
    auto result = on ? loginItem_.enable() : loginItem_.disable();
    showRed(launchError_, result ? QString() : QString::fromStdString(result.error().describe()));
    QSignalBlocker quiet(launchAtLogin_);
    // The box shows what the entry says now, not what was clicked, so a failed enable() with no
    // working entry unticks it again.
    launchAtLogin_->setChecked(loginItem_.isEnabled());
}

std::optional<QString> SettingsWindow::launchError() const {
    if (launchError_->isHidden()) return std::nullopt;
    return launchError_->text();
}

QWidget* SettingsWindow::buildFloatSection() {
    auto* box = section();
    auto* column = new QVBoxLayout(box);
    floatOnTop_ = new QCheckBox("Float on top");
    floatOnTop_->setChecked(settings_.isAlwaysOnTop());
    // Connected after the initial setChecked(), so building the window writes nothing back.
    // toggled also fires on changes made in code, which is why the constructor's handler blocks
    // it.
    connect(floatOnTop_, &QCheckBox::toggled, this, [this](bool on) { settings_.setAlwaysOnTop(on); });
    auto* description = new QLabel(
        "Always keep the note above other windows. The shortcut always brings it up floating, even over "
        "full-screen apps.");
    description->setWordWrap(true);
    // A role rather than a colour, so it follows the desktop between light and dark.
    description->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(floatOnTop_);
    column->addWidget(description);
    return box;
}

QWidget* SettingsWindow::buildVersionSection() {
    auto* box = section();
    auto* form = new QFormLayout(box);
    version_ = new QLabel(QString::fromStdString(AppSettings::currentVersion()));
    form->addRow("Version", version_);
    return box;
}

QString SettingsWindow::versionText() const { return version_->text(); }

// The window and its connections live on after closing, so it keeps following the settings while
// hidden and only needs showing again.
void SettingsWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

}  // namespace inkslate
