/*
 * Downloads the release feed, fills in notes that are only linked, and draws the releases as rich
 * text in a window that hides rather than closes. A load goes from load through the coroutine in
 * start to render, or to showMessage when it fails; a generation number and a cancel token make an
 * outdated load stop at its next check. What is shown is remembered as either a message or a list
 * of releases, because the text carries its own colours and restyle has to draw it again when they
 * change. Links in the notes, links to notes and clicks all pass isAllowedLink.
 */
#include "app/shell/system/WhatsNewWindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QPointer>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/shell/window/AuxiliaryWindow.h"
#include "app/theme/Theme.h"
#include "core/feed/Appcast.h"
#include "core/feed/ReleaseNotesHtml.h"
#include "sync/client/HttpSession.h"

namespace inkslate {

namespace {

const QString notConfigured = QStringLiteral("Release notes aren't available in this build.");
const QString loading = QStringLiteral("Loading\u2026");
const QString failedPrefix = QStringLiteral("Couldn't load release notes: ");
const QString noReleases = QStringLiteral("No releases yet.");
constexpr const char* noNotes = "<p>No release notes.</p>";

// A missing status counts as failure; the integer division lets 200 to 299 through.
bool isSuccess(const HttpResponse& response) { return response.status && *response.status / 100 == 2; }

// Expects a failed answer: a transport error gives its own text, and an answer without a status is
// reported as 0.
QString describe(const std::expected<HttpResponse, TransportError>& answer) {
    if (!answer) return QString::fromStdString(answer.error().description);
    return QStringLiteral("the server answered with status %1").arg(answer->status.value_or(0));
}

HttpRequest get(const QUrl& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

}  // namespace

ReleaseNotesView::ReleaseNotesView(QWidget* parent) : QTextBrowser(parent) { setViewportMargins(20, 18, 20, 18); }

QVariant ReleaseNotesView::loadResource(int, const QUrl&) { return {}; }

WhatsNewWindow::WhatsNewWindow(std::optional<std::string> feedURL, QWidget* parent)
    : QWidget(parent, Qt::Window), feedURL_(std::move(feedURL)) {
    setWindowTitle(QStringLiteral("What's New in Inkslate"));
    // Qt must not quit the application because this was the last window open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(480, 520);
    setMinimumSize(320, 240);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    textView_ = new ReleaseNotesView;
    textView_->setReadOnly(true);
    // With both off a click does no more than emit anchorClicked, so linkClicked decides whether
    // the address is opened.
    textView_->setOpenLinks(false);
    textView_->setOpenExternalLinks(false);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->viewport()->setAutoFillBackground(false);
    textView_->setStyleSheet("QTextBrowser { background: transparent; }");
    textView_->document()->setDocumentMargin(0);
    layout->addWidget(textView_);
    connect(textView_, &QTextBrowser::anchorClicked, this, &WhatsNewWindow::linkClicked);
    connect(&Theme::current(), &Theme::paletteChanged, this, &WhatsNewWindow::restyle);
    // Needs textView_, which it fills; with nothing to show yet it writes an empty message.
    restyle();

    HttpSession::Options options;
    options.maxResponseBytes = maxFeedBytes;
    session_ = std::make_unique<HttpSession>(options);
    openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
    AuxiliaryWindow::addCloseKeys(*this);
}

WhatsNewWindow::~WhatsNewWindow() {
    if (cancel_) cancel_->cancel();
}

void WhatsNewWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the widget, so its text and a running load survive until it is
    // shown again.
    event->ignore();
    hide();
}

bool WhatsNewWindow::isAllowedLink(const QUrl& url) const {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    // Plain http only back to where the feed itself came from.
    if (scheme != QLatin1String("http") || !feedURL_) return false;
    const QUrl feed(QString::fromStdString(*feedURL_));
    // Scheme, host and port must all agree, so a feed on https admits no http link. A missing port
    // counts as 80: a feed without one matches a link that spells out :80.
    return feed.scheme().toLower() == scheme && feed.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
           feed.port(80) == url.port(80);
}

void WhatsNewWindow::linkClicked(const QUrl& url) {
    if (isAllowedLink(url) && openURL) openURL(url);
}

void WhatsNewWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The desktop switched between light and dark: the colours resolve anew.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void WhatsNewWindow::restyle() {
    // setPalette below raises a PaletteChange, which leads back here through changeEvent; the flag
    // ends that loop.
    if (restyling_) return;
    restyling_ = true;
    // Only the background is the window's own; every other role keeps following the desktop.
    QPalette palette;
    palette.setColor(QPalette::Window, Theme::background().resolved(this));
    setPalette(palette);
    // The text carries its colours: shown again in the new ones.
    if (shownItems_)
        render(std::vector<AppcastItem>(*shownItems_));
    else
        showMessage(QString(shownMessage_));
    restyling_ = false;
}

void WhatsNewWindow::showMessage(const QString& message) {
    shownMessage_ = message;
    // Without items, restyle repeats this message instead of the earlier releases.
    shownItems_.reset();
    textView_->clear();
    QTextCursor cursor(textView_->document());
    QTextCharFormat format;
    QFont font = textView_->font();
    font.setPointSizeF(13);
    format.setFont(font);
    QColor color = Theme::foreground().resolved(this);
    color.setAlphaF(0.7);
    format.setForeground(color);
    cursor.insertText(message, format);
}

void WhatsNewWindow::render(const std::vector<AppcastItem>& items) {
    if (items.empty()) {
        showMessage(noReleases);
        return;
    }
    // From here on restyle draws these items rather than shownMessage_. It passes a copy, so this
    // assignment does not touch the vector being read.
    shownItems_ = items;
    QColor foreground = Theme::foreground().resolved(this);
    QPalette colors;
    colors.setColor(QPalette::Text, foreground);  // list markers take the text colour
    textView_->setPalette(colors);
    textView_->clear();
    QTextCursor cursor(textView_->document());
    for (const auto& item : items) {
        QString heading = QStringLiteral("Inkslate ") + QString::fromStdString(item.displayVersion());
        if (item.date) {
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(item.date->time_since_epoch()).count();
            // The day is the one in the local time zone.
            QDate date = QDateTime::fromSecsSinceEpoch(seconds).date();
            heading += QStringLiteral(" \u2014 ") + QLocale().toString(date, QStringLiteral("MMM d, yyyy"));
        }
        QTextCharFormat headingFormat;
        QFont font = textView_->font();
        font.setPointSizeF(17);
        font.setBold(true);
        headingFormat.setFont(font);
        headingFormat.setForeground(foreground);
        cursor.insertText(heading + "\n", headingFormat);

        // Qt would read images and style sheets named by the notes from this computer's files
        // itself, whatever loadResource answers: it is handed nothing that names a resource.
        QString html = QString::fromStdString(ReleaseNotesHtml::sanitize(
            item.notesHTML.value_or(noNotes),
            [this](std::string_view address) { return isAllowedLink(QUrl(QString::fromUtf8(address), QUrl::StrictMode)); }));
        // The insertion moves cursor behind the notes; with start kept, the two positions enclose
        // just this release's notes.
        int start = cursor.position();
        cursor.insertHtml(QStringLiteral("<div style=\"font-size: 13px\">") + html + QStringLiteral("</div>"));
        QTextCursor notes(textView_->document());
        notes.setPosition(start);
        notes.setPosition(cursor.position(), QTextCursor::KeepAnchor);
        QTextCharFormat color;
        color.setForeground(foreground);
        // Merging sets the colour alone, on links too, and leaves the emphasis, sizes and link
        // targets the HTML brought.
        notes.mergeCharFormat(color);
        // The plain format keeps the style of the last note from carrying over to the separating
        // line.
        cursor.insertText("\n", QTextCharFormat());
    }
}

void WhatsNewWindow::load() {
    // Without a feed the message is final: no load starts and loadFinished is not emitted.
    if (!feedURL_) {
        showMessage(notConfigured);
        return;
    }
    showMessage(loading);
    if (cancel_) cancel_->cancel();
    // The new load needs a token of its own, as the previous one has just been cancelled.
    cancel_ = CancelToken();
    // The number tells loads apart: after a second call the first still carries 1 while
    // generation_ is 2, so it gives up.
    start(*cancel_, ++generation_);
}

void WhatsNewWindow::start(CancelToken cancel, std::uint64_t generation) {
    loading_ = true;
    // Runs on the main thread; holds the window weakly and stops once a newer load began.
    auto task = [](QPointer<WhatsNewWindow> self, HttpSession& session, QUrl feed, CancelToken cancel,
                   std::uint64_t generation) -> QCoro::Task<> {
        // Has to be asked after each wait, since the window may be gone or a newer load begun by
        // then. self is tested first because generation_ is read through it.
        auto current = [&] { return self && !cancel.isCancelled() && self->generation_ == generation; };
        auto answer = co_await session.perform(get(feed), cancel);
        // An outdated run leaves loading_ alone, as the flag now belongs to the newer load.
        if (!current()) co_return;
        if (!answer || !isSuccess(*answer)) {
            self->loading_ = false;
            self->showMessage(failedPrefix + describe(answer));
            emit self->loadFinished();
            co_return;
        }
        auto items = Appcast::parse(std::string_view(answer->body.constData(), static_cast<std::size_t>(answer->body.size())));
        for (auto& item : items) {
            // Notes inside the feed win over a link. A release left without notes gets the noNotes
            // text in render.
            if (item.notesHTML || !item.notesLink) continue;
            QUrl link = feed.resolved(QUrl(QString::fromStdString(item.notesLink->text)));
            if (!self->isAllowedLink(link)) continue;
            auto notes = co_await session.perform(get(link), cancel);
            if (!current()) co_return;
            // A failed download costs this one release its notes; the others are still shown.
            if (notes && isSuccess(*notes)) item.notesHTML = QString::fromUtf8(notes->body).toStdString();
        }
        self->loading_ = false;
        // Drawn once the last notes are in, so the loading message stays up until then.
        self->render(items);
        emit self->loadFinished();
    };
    // The returned task is dropped: the coroutine has already run to its first wait and is resumed
    // from the event loop.
    task(QPointer<WhatsNewWindow>(this), *session_, QUrl(QString::fromStdString(*feedURL_)), std::move(cancel), generation);
}

}  // namespace inkslate
