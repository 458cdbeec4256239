#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "app/shell/settings/LoginItem.h"

class QCheckBox;
class QKeySequenceEdit;
class QLabel;
class QPushButton;

namespace inkslate {

class AppSettings;
class GlobalHotKey;
class PaletteSwatch;
class SyncController;

// "Inkslate Settings": the palette swatches, the show-or-hide shortcut, launch at login, float
// on top, sync and the version. Every change takes effect at once. Closing only hides the window.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 420;

    // hotKey may be null (no recorder then); sync may be null (the sync section then says sync
    // is not available). settings, hotKey and sync must outlive the window.
    SettingsWindow(AppSettings& settings, GlobalHotKey* hotKey, LoginItem loginItem,
                   SyncController* sync = nullptr, QWidget* parent = nullptr);

    const std::vector<PaletteSwatch*>& swatches() const { return swatches_; }
    QCheckBox& launchAtLoginToggle() const { return *launchAtLogin_; }
    QCheckBox& floatOnTopToggle() const { return *floatOnTop_; }
    // The red line under "Launch at login"; none when hidden.
    std::optional<QString> launchError() const;
    QKeySequenceEdit& shortcutRecorder() const { return *recorder_; }
    QString shortcutProblem() const;
    QString versionText() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildColorSection();
    QWidget* buildShortcutSection();
    QWidget* buildFloatSection();
    QWidget* buildVersionSection();
    void launchAtLoginChanged(bool on);
    void recordShortcut();
    void showShortcutProblem(const std::string& problem);
    void refreshSwatches();

    AppSettings& settings_;
    GlobalHotKey* hotKey_;
    LoginItem loginItem_;
    std::vector<PaletteSwatch*> swatches_;
    QCheckBox* launchAtLogin_ = nullptr;
    QLabel* launchError_ = nullptr;
    QCheckBox* floatOnTop_ = nullptr;
    QKeySequenceEdit* recorder_ = nullptr;
    QLabel* shortcutProblem_ = nullptr;
    QLabel* version_ = nullptr;
};

}  // namespace inkslate
