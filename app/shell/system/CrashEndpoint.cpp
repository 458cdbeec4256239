/*
 * Turns the deployment address into the URL and key used for posting reports, or into nothing when
 * a part fails its check.
 */
#include "app/shell/system/CrashEndpoint.h"

#include <algorithm>
#include <cctype>

#include "sync/client/HttpSession.h"

namespace inkslate {

namespace {

bool allOf(const std::string& text, int (*accepts)(int)) {
    // The cast keeps bytes above 127 from reaching the character functions as negative values,
    // which is undefined. Empty text is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) { return accepts(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::optional<CrashEndpoint> CrashEndpoint::parse(const std::string& address) {
    QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || !HttpSession::isAllowedAddress(url) || !url.password().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return std::nullopt;
    std::string key = url.userName().toStdString();
    if (key.size() != 32 || !allOf(key, &isxdigit)) return std::nullopt;
    QString path = url.path();
    if (!path.startsWith('/')) return std::nullopt;
    // "/42" gives "42"; "/" fails as empty and "/42/" fails for its last slash.
    std::string project = path.mid(1).toStdString();
    if (project.size() > 18 || !allOf(project, &isdigit)) return std::nullopt;

    // Assembled from parts so that the key in the user name stays out of the URL. port() is -1
    // when none was given, which setPort() takes as unset.
    QUrl reports;
    reports.setScheme(url.scheme().toLower());
    reports.setHost(url.host());
    reports.setPort(url.port());
    reports.setPath(QStringLiteral("/api/%1/crash-reports/").arg(QString::fromStdString(project)));
    return CrashEndpoint{reports, key, project};
}

}  // namespace inkslate
