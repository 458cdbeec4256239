#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/client/HttpResponse.h"
#include "sync/client/HttpSession.h"
#include "sync/client/SyncAPI.h"
#include "sync/client/SyncSession.h"
#include "sync/client/UrlQuery.h"

namespace inkslate {

// The client of the sync service: where it is, the session's bearer token and the network
// session every request goes through. Immutable; keeps no state between calls, writes no
// log and retries only where push and pull say so. The value must outlive the calls made on
// it; all run on the event loop of the thread that owns the HttpSession.
class HTTPSyncAPI final : public SyncAPI {
public:
    // token is absent only for the sign-in request.
    HTTPSyncAPI(QUrl baseURL, std::optional<std::string> token, std::shared_ptr<HttpSession> session);

    const QUrl& baseURL() const { return baseURL_; }
    const std::optional<std::string>& token() const { return token_; }
    const std::shared_ptr<HttpSession>& session() const { return session_; }
    // How many presigned transfers run at once (always 6).
    int parallelTransfers() const { return parallelTransfers_; }

    // "Inkslate/<version> (Linux)", sent with every request to the service.
    static const std::string& userAgent();

    QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> push(std::vector<OutgoingChunk> chunks,
                                                               CancelToken cancel = {}) override;
    QCoro::Task<SyncResult<PullPage>> pull(std::int64_t since, CancelToken cancel = {}) override;
    QCoro::Task<SyncResult<void>> uploadAssets(std::vector<AssetUpload> assets, CancelToken cancel = {}) override;
    QCoro::Task<SyncResult<std::map<std::string, QByteArray>>> downloadAssets(std::vector<std::string> hashes,
                                                                              std::int64_t maxSize,
                                                                              CancelToken cancel = {}) override;

    // Opens a session at the service for a Google ID token and the nonce of the sign-in
    // attempt that produced it. The session token comes from the "set-auth-token" header;
    // without one the answer is invalidResponse.
    static QCoro::Task<SyncResult<SyncSession>> signIn(QUrl baseURL, std::string idToken, std::string nonce,
                                                       std::string deviceName,
                                                       std::shared_ptr<HttpSession> session,
                                                       CancelToken cancel = {});
    // Closes the session of this client's token at the service.
    QCoro::Task<SyncResult<void>> signOut(CancelToken cancel = {}) const;

    // A JSON request to baseURL + path: answers the 2xx response; 401 is unauthorized, any
    // other status a server error with the service's message, a non-HTTP answer
    // invalidResponse. The answer's body is not decoded here.
    QCoro::Task<SyncResult<HttpResponse>> send(QByteArray method, std::string path, QueryItems query,
                                               std::optional<nlohmann::ordered_json> body,
                                               CancelToken cancel = {}) const;
    // PUTs bytes to a presigned address with exactly the given header fields.
    QCoro::Task<SyncResult<void>> uploadPresigned(QByteArray data, QUrl url,
                                                  std::map<std::string, std::string> headers,
                                                  CancelToken cancel = {}) const;
    // Bytes fetched from a presigned address. (A record rather than the bare bytes: an
    // expected of QByteArray inside a QCoro task trips a libstdc++ 12 comparison bug.)
    struct Download {
        QByteArray data;
    };
    // GETs a presigned address; the bytes only when their SHA-256 is exactly sha256. A body
    // over maxSize bytes (when given) fails as TransportError::tooLarge.
    QCoro::Task<SyncResult<Download>> downloadVerified(QUrl url, std::string sha256,
                                                       CancelToken cancel = {},
                                                       std::optional<std::int64_t> maxSize = std::nullopt) const;

private:
    QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> pushBatch(std::vector<OutgoingChunk> batch,
                                                                    CancelToken cancel) const;
    QCoro::Task<SyncResult<PullPage>> pullPage(std::int64_t since, CancelToken cancel) const;
    QUrl endpoint(const std::string& path, const QueryItems& query) const;

    QUrl baseURL_;
    std::optional<std::string> token_;
    std::shared_ptr<HttpSession> session_;
    int parallelTransfers_ = 6;
};

}  // namespace inkslate
