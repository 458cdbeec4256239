#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QStackedLayout;
class QTimer;

namespace inkslate {

class SyncController;

// The "Sync" section of the settings window: signing in with Google, the account, the
// status of the last pass, "Sync Now" and "Sign Out". Holds no state of its own; redrawn
// whenever the controller or its engine changes. Without a controller (a build that cannot
// sync) it says so and offers nothing.
class SyncSettingsSection : public QWidget {
    Q_OBJECT
public:
    // sync may be null; otherwise it must outlive the section.
    explicit SyncSettingsSection(SyncController* sync, QWidget* parent = nullptr);
    ~SyncSettingsSection() override;

    // The status line of a signed-in account: "Syncing…", the last failure, "Synced … ago"
    // or "Waiting to sync".
    static QString statusText(bool isSyncing, const std::optional<std::string>& lastError,
                              std::optional<std::chrono::system_clock::time_point> lastSynced,
                              std::chrono::system_clock::time_point now);
    // The elapsed time spelled out in the largest whole unit ("2 minutes").
    static QString elapsedText(std::chrono::system_clock::duration elapsed);

private:
    void refresh();

    SyncController* sync_;
    std::uint64_t statusObserver_ = 0;
    QStackedLayout* pages_ = nullptr;
    QWidget* signedOut_ = nullptr;
    QWidget* signedIn_ = nullptr;
    QLabel* explanation_ = nullptr;
    QPushButton* signInButton_ = nullptr;
    QLabel* signInError_ = nullptr;
    QLabel* email_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* syncNowButton_ = nullptr;
    QPushButton* signOutButton_ = nullptr;
    QTimer* clock_ = nullptr;
};

}  // namespace inkslate
