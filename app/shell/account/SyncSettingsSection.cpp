/*
 * Builds the Sync part of the settings and keeps it in step with the controller. Two pages, signed
 * out and signed in, share one stack. The controller's signals, the engine's status observer and a
 * timer all lead to refresh(), which reads the current state anew and picks the page, so no event
 * has to carry data. The buttons only start actions; the screen changes when the resulting state
 * is reported. Without a controller the signed-out page is shown with sign-in disabled.
 */
#include "app/shell/account/SyncSettingsSection.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <memory>

#include "app/shell/account/SyncController.h"

namespace inkslate {

namespace {

constexpr const char* failureStyle = "color: #d70015;";

// Secondary text takes the placeholder colour of the palette in force when drawn (a style
// sheet would keep the one of the moment it was set), so it follows the appearance.
void showAsSecondary(QLabel* label) {
    // The style sheet has to be cleared first, because a colour set there, such as the failure
    // red, would win over the palette role.
    label->setStyleSheet(QString());
    label->setForegroundRole(QPalette::PlaceholderText);
}

}  // namespace

SyncSettingsSection::SyncSettingsSection(SyncController* sync, QWidget* parent) : QWidget(parent), sync_(sync) {
    auto* outer = new QVBoxLayout(this);
    auto* header = new QLabel(QStringLiteral("Sync"), this);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    outer->addWidget(header);
    pages_ = new QStackedLayout;
    outer->addLayout(pages_);

    signedOut_ = new QWidget(this);
    auto* outLayout = new QVBoxLayout(signedOut_);
    outLayout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    auto* labels = new QVBoxLayout;
    labels->addWidget(new QLabel(QStringLiteral("Sync between your computers"), signedOut_));
    explanation_ = new QLabel(signedOut_);
    explanation_->setWordWrap(true);
    showAsSecondary(explanation_);
    labels->addWidget(explanation_);
    // The stretch of 1 gives the wrapped text the spare width, while the button keeps its own.
    row->addLayout(labels, 1);
    signInButton_ = new QPushButton(
        GoogleAuthenticator::signInTitle(sync_ ? sync_->config().signInProvider : SignInProvider::google), signedOut_);
    row->addWidget(signInButton_, 0, Qt::AlignTop);
    outLayout->addLayout(row);
    signInError_ = new QLabel(signedOut_);
    signInError_->setWordWrap(true);
    QFont caption = signInError_->font();
    // Scaled from the label's own font, so it follows that size: 10 points become 8.5.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    signInError_->setFont(caption);
    signInError_->setStyleSheet(failureStyle);
    outLayout->addWidget(signInError_);
    pages_->addWidget(signedOut_);

    signedIn_ = new QWidget(this);
    auto* form = new QFormLayout(signedIn_);
    form->setContentsMargins(0, 0, 0, 0);
    email_ = new QLabel(signedIn_);
    form->addRow(QStringLiteral("Account"), email_);
    status_ = new QLabel(signedIn_);
    status_->setWordWrap(true);
    form->addRow(QStringLiteral("Status"), status_);
    auto* buttons = new QHBoxLayout;
    syncNowButton_ = new QPushButton(QStringLiteral("Sync Now"), signedIn_);
    signOutButton_ = new QPushButton(QStringLiteral("Sign Out"), signedIn_);
    buttons->addWidget(syncNowButton_);
    buttons->addStretch(1);
    buttons->addWidget(signOutButton_);
    form->addRow(buttons);
    pages_->addWidget(signedIn_);

    // Keeps "Synced … ago" current while shown.
    clock_ = new QTimer(this);
    // An age on screen can lag by about this long: "30 seconds" may stand until 45 have passed.
    clock_->setInterval(15'000);
    connect(clock_, &QTimer::timeout, this, &SyncSettingsSection::refresh);
    clock_->start();

    if (sync_) {
        // The returned task is dropped; the coroutine runs on by itself and reports through the
        // controller's signals.
        connect(signInButton_, &QPushButton::clicked, this, [this] { sync_->signIn(); });
        connect(signOutButton_, &QPushButton::clicked, this, [this] { sync_->signOut(); });
        connect(syncNowButton_, &QPushButton::clicked, this, [this] { sync_->engine().syncNow(); });
        connect(sync_, &SyncController::accountChanged, this, &SyncSettingsSection::refresh);
        connect(sync_, &SyncController::isSigningInChanged, this, &SyncSettingsSection::refresh);
        connect(sync_, &SyncController::signInErrorChanged, this, &SyncSettingsSection::refresh);
        QPointer<SyncSettingsSection> self(this);
        // This is no Qt connection, so it does not end with the widget by itself: the destructor
        // takes it off again with the value kept here, and the weak pointer covers a call that
        // comes too late.
        statusObserver_ = sync_->engine().observeStatus([self](auto) {
            if (self) self->refresh();
        });
    }
    // Needed without a controller too, as it chooses the first page and fills in its texts.
    refresh();
}

SyncSettingsSection::~SyncSettingsSection() {
    if (sync_) sync_->engine().removeStatusObserver(statusObserver_);
}

void SyncSettingsSection::refresh() {
    const bool enabled = sync_ && sync_->config().isEnabled();
    // The account decides the page, not enabled: a restored session needs only a server address,
    // so its user still gets Sign Out where new sign-ins are off.
    if (!sync_ || !sync_->account()) {
        pages_->setCurrentWidget(signedOut_);
        explanation_->setText(enabled ? QStringLiteral("Keep your notes and images the same on every computer you sign "
                                                       "in on. No account is needed to use Inkslate.")
                                      : QStringLiteral("Sync isn't available in this build."));
        // enabled is false when sync_ is null, so the short circuit keeps the null pointer from
        // being followed.
        signInButton_->setEnabled(enabled && !sync_->isSigningIn());
        // The two branches differ in type, so this makes a temporary optional, which the reference
        // keeps alive to the end of the block.
        const auto& error = sync_ ? sync_->signInError() : std::nullopt;
        signInError_->setVisible(error.has_value());
        signInError_->setText(error ? QString::fromStdString(*error) : QString());
        return;
    }
    pages_->setCurrentWidget(signedIn_);
    email_->setText(QString::fromStdString(sync_->account()->email));
    const auto& engine = sync_->engine();
    // An earlier error does not count while a sync runs; statusText() uses the same order, so
    // "Syncing…" is never drawn in red.
    const bool failed = !engine.isSyncing() && engine.lastError().has_value();
    status_->setText(statusText(engine.isSyncing(), engine.lastError(), engine.lastSynced(),
                                std::chrono::system_clock::now()));
    // The label is reused, so both cases set its look; otherwise the red would remain after a
    // later success.
    if (failed)
        status_->setStyleSheet(failureStyle);
    else
        showAsSecondary(status_);
    syncNowButton_->setEnabled(!engine.isSyncing());
}

QString SyncSettingsSection::statusText(bool isSyncing, const std::optional<std::string>& lastError,
                                        std::optional<std::chrono::system_clock::time_point> lastSynced,
                                        std::chrono::system_clock::time_point now) {
    // The order is the priority: a running sync hides an old error, and an error hides the last
    // success, even one from a minute ago.
    if (isSyncing) return QStringLiteral("Syncing\u2026");
    if (lastError) return QString::fromStdString(*lastError);
    if (lastSynced) return QStringLiteral("Synced %1 ago").arg(elapsedText(now - *lastSynced));
    return QStringLiteral("Waiting to sync");
}

QString SyncSettingsSection::elapsedText(std::chrono::system_clock::duration elapsed) {
    using namespace std::chrono;
    // The system clock can be set back, which makes the difference negative; -5 seconds then
    // counts as 0.
    const auto seconds = std::max<std::int64_t>(0, duration_cast<std::chrono::seconds>(elapsed).count());
    icu::MeasureUnit* unit = nullptr;
    std::int64_t amount = seconds;
    UErrorCode status = U_ZERO_ERROR;
    // The largest unit that fits is used and the division drops the rest: 59 stays 59 seconds,
    // 3599 becomes 59 minutes, 86,399 becomes 23 hours and 90,000 becomes 1 day.
    if (seconds < 60) {
        unit = icu::MeasureUnit::createSecond(status);
    } else if (seconds < 3600) {
        unit = icu::MeasureUnit::createMinute(status);
        amount = seconds / 60;
    } else if (seconds < 86'400) {
        unit = icu::MeasureUnit::createHour(status);
        amount = seconds / 3600;
    } else {
        unit = icu::MeasureUnit::createDay(status);
        amount = seconds / 86'400;
    }
    // The create functions leave deletion to the caller. The pointer holds the unit until
    // release() passes it to the Measure, which adopts it, so it is freed on either path.
    std::unique_ptr<icu::MeasureUnit> ownedUnit(unit);
    // ICU picks the words and the plural form for the default locale, in English "1 minute" but "5
    // minutes".
    icu::MeasureFormat format(icu::Locale::getDefault(), UMEASFMT_WIDTH_WIDE, status);
    icu::UnicodeString text;
    icu::FieldPosition position;
    if (U_SUCCESS(status)) {
        icu::Formattable value(static_cast<int64_t>(amount));
        icu::Measure measure(value, ownedUnit.release(), status);
        if (U_SUCCESS(status)) format.formatMeasures(&measure, 1, text, position, status);
    }
    // If ICU fails, the bare amount remains: 300 seconds read "5".
    if (U_FAILURE(status) || text.isEmpty()) return QString::number(amount);
    // Both libraries store UTF-16, so the buffer can be read as QChar. The length is passed
    // because the buffer need not end in a null, and QString copies the characters before text is
    // destroyed.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace inkslate
