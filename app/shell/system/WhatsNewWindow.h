#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include "core/feed/AppcastItem.h"
#include "sync/client/CancelToken.h"

namespace inkslate {

class HttpSession;

// The release notes as text that never fetches anything itself: it answers no resource, and a
// clicked link is handed on rather than followed.
class ReleaseNotesView : public QTextBrowser {
    Q_OBJECT
public:
    // Insets the text 20 points from the sides and 18 from the top and bottom.
    explicit ReleaseNotesView(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

// The "What's New in Inkslate" window: downloads the release feed and shows every release
// with its notes, reduced to text, lists, headings, emphasis and links. Notes given as a link
// are downloaded one after another, each answer bounded. Links, followed or clicked, go over
// https only (plain http only to the feed's own origin).
class WhatsNewWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t maxFeedBytes = 8 * 1024 * 1024;

    // feedURL: none when this build has no release feed.
    explicit WhatsNewWindow(std::optional<std::string> feedURL, QWidget* parent = nullptr);
    ~WhatsNewWindow() override;

    // Shows "Loading…", cancels a running load and starts a new one.
    void load();
    // Whether a load is still running.
    bool isLoading() const { return loading_; }

    ReleaseNotesView& textView() const { return *textView_; }
    QString text() const { return textView_->toPlainText(); }

    void showMessage(const QString& message);
    void render(const std::vector<AppcastItem>& items);

    // Opens an address in the desktop's browser; replaceable for tests.
    std::function<void(const QUrl&)> openURL;

signals:
    void loadFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void start(CancelToken cancel, std::uint64_t generation);
    void linkClicked(const QUrl& url);
    bool isAllowedLink(const QUrl& url) const;
    // Colours the window and its text from the theme in the current appearance.
    void restyle();

    std::optional<std::string> feedURL_;
    ReleaseNotesView* textView_;
    std::unique_ptr<HttpSession> session_;
    std::optional<CancelToken> cancel_;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
    // What the window shows, kept to show it again in other colours.
    QString shownMessage_;
    std::optional<std::vector<AppcastItem>> shownItems_;
    bool restyling_ = false;
};

}  // namespace inkslate
