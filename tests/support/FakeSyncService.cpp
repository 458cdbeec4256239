/*
 * Serves an in-memory sync backend over local HTTP: sign-in, chunk and asset upload, commit, pull
 * and download. Each request passes through handle, which logs it, runs the test's hook, counts
 * down the planned faults and then either sends a replacement answer or calls dispatch and lets
 * edits alter the result. Uploading takes three steps: a prepare call issues an address, a PUT to
 * it stores the bytes, and a commit makes them visible to pull or download-urls. Server threads
 * and the test share accounts, sessions, addresses, faults and the log under mutex_; methods
 * ending in Locked expect the caller to hold it.
 */
#include "tests/support/FakeSyncService.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>

namespace inkslate::test {

using nlohmann::json;

// Chunks and assets share one blob store keyed by digest. An entry in assetTypes always has its
// bytes in blobs, because both writers store or find the blob first and blobs are never erased;
// assets() relies on this when it uses at().
struct FakeSyncService::Account {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    // The last number handed out, 0 before the first chunk. It does not go down when a snapshot
    // removes older chunks, so numbers are not reused and pulled sequences may have gaps.
    std::int64_t latestSeq = 0;
    std::vector<StoredChunk> chunks;                 // ascending seq
    std::map<std::string, std::string> blobs;        // sha256 to bytes
    std::map<std::string, std::string> assetTypes;   // committed assets: sha256 to content type
    // One entry per successful sign-in request, repeats included; openSession adds none.
    std::vector<std::string> deviceNames;
};

// What a blob address permits: one direction, one digest, one account. The random key in the path
// is looked up to find it, and no session is asked for.
struct FakeSyncService::Address {
    std::string accountID;
    bool forUpload = false;
    std::string sha256;
    // Checked against the body of an upload; download addresses carry 0 and ignore it.
    std::int64_t size = 0;
    bool expired = false;
};

struct FakeSyncService::Fault {
    Route route;
    // Requests on this route still to come, counted from when the fault was added: 1 hits the next
    // one. It must start at 1 or more, since the fault fires when the decrement lands on exactly
    // 0.
    int countdown;
    bool replaces;  // answer status/body instead of handling
    int status = 0;
    std::string body;
    std::function<void(FakeAnswer&)> edit;
};

namespace {

FakeAnswer jsonAnswer(int status, const json& body) { return {status, body.dump(), "application/json", {}}; }

FakeAnswer errorAnswer(int status, const std::string& error, const std::string& message) {
    return jsonAnswer(status, json{{"error", error}, {"message", message}});
}

// Request validation: a malformed body is the client's fault and answers 400.
struct BadRequest {
    // Placed between "Invalid request: " and a full stop in the answer, so it is a fragment
    // without its own punctuation.
    std::string message;
};

// Treats an explicit null like a missing key. The result refers into `object`, which must
// therefore outlive it.
const json& field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || object.at(key).is_null())
        throw BadRequest{std::string("missing ") + key};
    return object.at(key);
}

std::string stringField(const json& object, const char* key) {
    const json& value = field(object, key);
    if (!value.is_string()) throw BadRequest{std::string(key) + " must be a string"};
    return value.get<std::string>();
}

// Accepts only numbers written as integers: 3 passes, 3.0 does not. Negative values pass here; a
// negative size then fails to match any stored blob.
std::int64_t intField(const json& object, const char* key) {
    const json& value = field(object, key);
    if (!value.is_number_integer()) throw BadRequest{std::string(key) + " must be an integer"};
    return value.get<std::int64_t>();
}

bool boolField(const json& object, const char* key) {
    const json& value = field(object, key);
    if (!value.is_boolean()) throw BadRequest{std::string(key) + " must be a Boolean"};
    return value.get<bool>();
}

// The limit is inclusive: with maxCount 100, an array of 100 passes and 101 answers 400. An empty
// array is accepted.
const json& arrayField(const json& object, const char* key, std::size_t maxCount) {
    const json& value = field(object, key);
    if (!value.is_array()) throw BadRequest{std::string(key) + " must be an array"};
    if (value.size() > maxCount) throw BadRequest{std::string("too many ") + key};
    return value;
}

// Upper-case digits are refused because digests are compared as plain strings with the lower-case
// output of sha256Hex and used as map keys.
std::string digestField(const json& object, const char* key) {
    std::string digest = stringField(object, key);
    bool valid = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                     return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
                 });
    if (!valid) throw BadRequest{std::string(key) + " must be 64 lower-case hexadecimal digits"};
    return digest;
}

// Checks the 8-4-4-4-12 shape only: 32 hexadecimal digits plus 4 dashes make 36 characters. Either
// letter case passes and the text is returned unchanged, so commit sees ids that differ in case as
// different.
std::string uuidField(const json& object, const char* key) {
    std::string text = stringField(object, key);
    bool valid = text.size() == 36;
    for (std::size_t i = 0; valid && i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        valid = dash ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    }
    if (!valid) throw BadRequest{std::string(key) + " must be a UUID"};
    return text;
}

// Writes two digits per byte, high half first: 0x3F gives "3f", and 24 bytes give 48 characters.
// The random device is static and so shared between service instances, whose separate mutex_
// members would not protect it.
std::string randomHex(std::size_t bytes) {
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned value = device() & 0xFF;
        text += digits[value >> 4];
        text += digits[value & 0xF];
    }
    return text;
}

}  // namespace

// Header names are compared without regard to case, as HTTP requires, and the first match wins.
// The size test must come first, because this form of std::equal reads as many characters from
// `name` as `field` has. The casts matter since tolower is undefined for negative char values.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [field, value] : headers) {
        if (field.size() == name.size() &&
            std::equal(field.begin(), field.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    }
    return std::nullopt;
}

FakeSyncService::FakeSyncService() : server_(std::make_unique<httplib::Server>()) {
    // Blocking hooks hold threads; several clients keep six connections each.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // One catch-all handler serves the four methods, so requests to unknown paths are logged and
    // can be answered with a 404 by dispatch.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    // A larger body is turned away by httplib itself and does not reach handle or the log.
    server_->set_payload_max_length(256 * 1024 * 1024);
    server_->set_tcp_nodelay(true);
    // Binding happens before the thread starts, so port_ is set for baseURL by the time the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    while (!server_->is_running()) std::this_thread::yield();
}

// Waits for the server thread, which in turn waits for its workers: a hook that is still blocking
// must be released first or this does not return.
FakeSyncService::~FakeSyncService() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeSyncService::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string FakeSyncService::sha256Hex(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

// Accounts and sessions.

void FakeSyncService::acceptIdToken(const std::string& idToken, const std::string& nonce, FakeIdentity identity) {
    std::lock_guard lock(mutex_);
    acceptedTokens_[{idToken, nonce}] = std::move(identity);
}

void FakeSyncService::setIdTokenVerifier(
    std::function<std::optional<FakeIdentity>(const std::string&, const std::string&)> verifier) {
    std::lock_guard lock(mutex_);
    verifier_ = std::move(verifier);
}

// Finds the account by the identity's subject, creating it on first sight, and refreshes email and
// name on each call. A changed email therefore stays on the same account. Accounts are held by
// pointer, so the returned reference survives later insertions into the map.
FakeSyncService::Account& FakeSyncService::accountLocked(const FakeIdentity& identity) {
    auto found = accountBySubject_.find(identity.subject);
    if (found == accountBySubject_.end()) {
        auto account = std::make_unique<Account>();
        // The counter keeps ids distinct within this service; the random part adds 8 digits, as in
        // "user-1-" followed by those digits.
        account->id = "user-" + std::to_string(++counter_) + "-" + randomHex(4);
        found = accountBySubject_.emplace(identity.subject, account->id).first;
        accounts_.emplace(account->id, std::move(account));
    }
    Account& account = *accounts_.at(found->second);
    account.email = identity.email;
    account.name = identity.name;
    return account;
}

// Creates the account if the identity is new, so a test can fill it through addChunk or addAsset
// before any sign-in.
std::string FakeSyncService::accountID(const FakeIdentity& identity) {
    std::lock_guard lock(mutex_);
    return accountLocked(identity).id;
}

// Gives a working bearer token without going through the sign-in endpoint. Each call opens another
// session, and earlier ones stay valid.
std::string FakeSyncService::openSession(const FakeIdentity& identity) {
    std::lock_guard lock(mutex_);
    std::string token = "session-" + randomHex(24);
    sessions_[token] = accountLocked(identity).id;
    return token;
}

bool FakeSyncService::isSessionOpen(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return sessions_.contains(token);
}

// Stored state.

std::vector<FakeSyncService::StoredChunk> FakeSyncService::chunks(const std::string& accountID) const {
    std::lock_guard lock(mutex_);
    auto found = accounts_.find(accountID);
    return found == accounts_.end() ? std::vector<StoredChunk>{} : found->second->chunks;
}

std::int64_t FakeSyncService::latestSeq(const std::string& accountID) const {
    std::lock_guard lock(mutex_);
    auto found = accounts_.find(accountID);
    return found == accounts_.end() ? 0 : found->second->latestSeq;
}

// Numbers the chunk and appends it, which keeps account.chunks in ascending seq as pull needs. A
// supersedesUpTo on a chunk that is not a snapshot is ignored.
std::int64_t FakeSyncService::commitLocked(Account& account, const StoredChunk& chunk,
                                           std::optional<std::int64_t> supersedesUpTo) {
    StoredChunk stored = chunk;
    stored.seq = ++account.latestSeq;
    if (stored.isSnapshot && supersedesUpTo) {
        // Only the same document's chunks up to the bound go. With seqs 1, 2 and 3 of one
        // document, a snapshot with bound 2 removes 1 and 2, keeps 3 and becomes 4. Erasing before
        // the append means that even a bound of 4 or more cannot remove the new snapshot itself.
        std::erase_if(account.chunks, [&](const StoredChunk& old) {
            return old.docId == stored.docId && old.seq <= *supersedesUpTo;
        });
    }
    account.chunks.push_back(stored);
    return stored.seq;
}

// Adds a chunk as if another device had committed it, without the upload steps or the request
// checks. The account must exist already, otherwise at() throws; a snapshot added this way
// supersedes nothing.
std::int64_t FakeSyncService::addChunk(const std::string& accountID, const std::string& docId,
                                       const std::string& docType, bool isSnapshot, const std::string& data) {
    std::lock_guard lock(mutex_);
    Account& account = *accounts_.at(accountID);
    StoredChunk chunk{0, "", docId, docType, isSnapshot, sha256Hex(data), data};
    // The bytes must be stored as well, because pull hands out an address that blobGet resolves
    // through blobs.
    account.blobs[chunk.sha256] = data;
    return commitLocked(account, chunk, std::nullopt);
}

// Returns committed assets only: an uploaded blob without a commit, or one belonging to a chunk,
// is left out. An unknown account gives an empty map.
std::map<std::string, std::string> FakeSyncService::assets(const std::string& accountID) const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> result;
    auto found = accounts_.find(accountID);
    if (found == accounts_.end()) return result;
    for (const auto& [digest, type] : found->second->assetTypes) result[digest] = found->second->blobs.at(digest);
    return result;
}

std::string FakeSyncService::addAsset(const std::string& accountID, const std::string& data,
                                      const std::string& contentType) {
    std::lock_guard lock(mutex_);
    Account& account = *accounts_.at(accountID);
    std::string digest = sha256Hex(data);
    account.blobs[digest] = data;
    account.assetTypes[digest] = contentType;
    return digest;
}

// Puts other bytes under an unchanged digest. blobGet does not hash what it serves, so a client
// receives content that disagrees with the digest it asked for.
void FakeSyncService::damageAsset(const std::string& accountID, const std::string& sha256, const std::string& data) {
    std::lock_guard lock(mutex_);
    accounts_.at(accountID)->blobs[sha256] = data;
}

// Only the key in the path identifies the address. The query imitates a signed link but is not
// checked: the 900 in it starts no timer, and expiry comes from expireAddresses alone.
std::string FakeSyncService::issueAddressLocked(const std::string& accountID, bool forUpload,
                                                const std::string& sha256, std::int64_t size) {
    std::string key = randomHex(16);
    addresses_[key] = Address{accountID, forUpload, sha256, size, false};
    return baseURL() + "blob/" + key + "?X-Fake-Expires=900&X-Fake-Signature=" + randomHex(8);
}

// Affects addresses issued so far; a client that asks again receives a working one.
void FakeSyncService::expireAddresses() {
    std::lock_guard lock(mutex_);
    for (auto& [key, address] : addresses_) address.expired = true;
}

// Faults and the log.

void FakeSyncService::failRequest(Route route, int nth, int status, std::string body) {
    std::lock_guard lock(mutex_);
    // A replaced request is logged but not dispatched, so it changes no stored state: a failed
    // commit leaves the account as it was.
    faults_.push_back(Fault{route, nth, true, status, std::move(body), {}});
}

// The edit runs after the request was handled for real, so its effects on the account remain even
// if the client sees an altered answer.
void FakeSyncService::editAnswer(Route route, int nth, std::function<void(FakeAnswer&)> edit) {
    std::lock_guard lock(mutex_);
    faults_.push_back(Fault{route, nth, false, 0, {}, std::move(edit)});
}

void FakeSyncService::removeFromAnswer(Route route, int nth, const std::string& jsonPointer) {
    // Captured by value because the edit runs later, on a server thread. For "/chunks/0/url" the
    // parent is the first chunk object and "url" is erased from it; for "/chunks/0" the parent is
    // an array, so the last part is converted to an index.
    editAnswer(route, nth, [jsonPointer](FakeAnswer& answer) {
        json body = json::parse(answer.body);
        json::json_pointer pointer(jsonPointer);
        json& parent = body.at(pointer.parent_pointer());
        if (parent.is_object()) parent.erase(pointer.back());
        else parent.erase(static_cast<std::size_t>(std::stoul(pointer.back())));
        answer.body = body.dump();
    });
}

// Changes the answer, not the stored blob, so a repeated download gets the real bytes. XOR with a
// non-zero value always alters the first byte and keeps the length (0x41 becomes 0x14); an empty
// body gains a byte so that it differs too.
void FakeSyncService::corruptDownload(int nth) {
    editAnswer(Route::blobGet, nth, [](FakeAnswer& answer) {
        if (answer.body.empty()) answer.body.push_back('x');
        else answer.body[0] = static_cast<char>(answer.body[0] ^ 0x55);
    });
}

void FakeSyncService::setBeforeHandling(std::function<void(const RecordedRequest&)> hook) {
    std::lock_guard lock(mutex_);
    beforeHandling_ = std::move(hook);
}

std::vector<RecordedRequest> FakeSyncService::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<RecordedRequest> FakeSyncService::requests(Route route) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> result;
    for (const auto& request : log_)
        if (request.route == route) result.push_back(request);
    return result;
}

// Empties the log only. Fault countdowns and the highest transfer count carry on.
void FakeSyncService::clearRequests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// The highest number of blob requests in handle at once since construction, time spent in a
// blocking hook included.
int FakeSyncService::maxConcurrentTransfers() const {
    std::lock_guard lock(mutex_);
    return maxTransfersInFlight_;
}

// Serving.

Route FakeSyncService::routeOf(const std::string& method, const std::string& path) {
    // Blob paths end in a random key, so they are matched by prefix before the exact lookup below.
    if (path.starts_with("/blob/")) {
        if (method == "PUT") return Route::blobPut;
        if (method == "GET") return Route::blobGet;
        return Route::unknown;
    }
    static const std::map<std::pair<std::string, std::string>, Route> routes{
        {{"POST", "/api/auth/sign-in/social"}, Route::signIn},
        {{"POST", "/api/auth/sign-out"}, Route::signOut},
        {{"POST", "/api/sync/prepare"}, Route::prepare},
        {{"POST", "/api/sync/commit"}, Route::commit},
        {{"GET", "/api/sync/pull"}, Route::pull},
        {{"POST", "/api/assets/prepare"}, Route::assetPrepare},
        {{"POST", "/api/assets/commit"}, Route::assetCommit},
        {{"POST", "/api/assets/download-urls"}, Route::downloadURLs},
    };
    auto found = routes.find({method, path});
    return found == routes.end() ? Route::unknown : found->second;
}

void FakeSyncService::handle(const httplib::Request& raw, httplib::Response& response) {
    RecordedRequest request;
    request.method = raw.method;
    // Unlike path, target keeps the query string, which pull parses itself.
    request.target = raw.target;
    request.path = raw.path;
    request.route = routeOf(raw.method, raw.path);
    for (const auto& [name, value] : raw.headers) request.headers.emplace_back(name, value);
    request.body = raw.body;
    const bool transfer = request.route == Route::blobPut || request.route == Route::blobGet;

    std::function<void(const RecordedRequest&)> hook;
    {
        // Logging comes before the hook, so a hook or a test waiting on it already finds this
        // request in requests(). The hook is copied out and run without the lock, so one that
        // blocks holds up its own request and not the others.
        std::lock_guard lock(mutex_);
        log_.push_back(request);
        hook = beforeHandling_;
        if (transfer) maxTransfersInFlight_ = std::max(maxTransfersInFlight_, ++transfersInFlight_);
    }
    if (hook) hook(request);

    std::vector<Fault> fired;
    {
        std::lock_guard lock(mutex_);
        for (auto it = faults_.begin(); it != faults_.end();) {
            // The route test must stay on the left of &&, so that requests on other routes do not
            // use up the countdown. Matching faults count down side by side: two added together
            // with nth 1 and 2 hit the first and second request.
            if (it->route == request.route && --it->countdown == 0) {
                fired.push_back(std::move(*it));
                it = faults_.erase(it);
            } else {
                ++it;
            }
        }
    }
    FakeAnswer answer;
    // The first replacing fault decides the answer. Edits that fired on the same request are then
    // used up without being applied; with no replacement they run in the order they were added.
    auto replacing = std::find_if(fired.begin(), fired.end(), [](const Fault& fault) { return fault.replaces; });
    if (replacing != fired.end()) {
        answer = {replacing->status, replacing->body, "application/json", {}};
    } else {
        answer = dispatch(request);
        for (auto& fault : fired) fault.edit(answer);
    }

    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, answer.contentType);
    // Counted down once the answer is ready, before httplib sends it, so the count covers handling
    // and not the time on the wire.
    if (transfer) {
        std::lock_guard lock(mutex_);
        --transfersInFlight_;
    }
}

// Returns null for a missing header, another scheme or a closed session. The 7 is the length of
// "Bearer ", so the rest is the token.
FakeSyncService::Account* FakeSyncService::authorizedLocked(const RecordedRequest& request) {
    auto header = request.header("Authorization");
    if (!header || !header->starts_with("Bearer ")) return nullptr;
    auto session = sessions_.find(header->substr(7));
    if (session == sessions_.end()) return nullptr;
    return accounts_.at(session->second).get();
}

FakeAnswer FakeSyncService::dispatch(const RecordedRequest& request) {
    try {
        // These routes take the lock themselves and do not pass the session check below, so they
        // must be answered before it is acquired.
        switch (request.route) {
        case Route::blobPut:
            return blobPut(request);
        case Route::blobGet:
            return blobGet(request);
        case Route::signIn:
            return signIn(request);
        case Route::signOut:
            return signOut(request);
        case Route::unknown:
            return errorAnswer(404, "not_found", "No such endpoint.");
        default:
            break;
        }

        // Held until the chosen handler returns, so a prepare, commit or pull sees and changes the
        // account as one step. The handlers below therefore call only Locked helpers.
        std::unique_lock lock(mutex_);
        Account* account = authorizedLocked(request);
        if (!account) return errorAnswer(401, "unauthorized", "Unauthorized");
        // A pull is a GET with its parameters in the query, so it leaves before the content type
        // and body are examined.
        if (request.route == Route::pull) return pull(*account, request);
        if (!request.header("Content-Type").value_or("").starts_with("application/json"))
            return errorAnswer(415, "unsupported_media_type", "Expected a JSON body.");
        // With exceptions switched off, a parse failure yields a discarded value, which becomes a
        // 400 here instead of an exception that the catch below would not handle.
        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) throw BadRequest{"the body is not a JSON object"};
        switch (request.route) {
        case Route::prepare:
            return prepare(*account, body);
        case Route::commit:
            return commit(*account, body);
        case Route::assetPrepare:
            return assetPrepare(*account, body);
        case Route::assetCommit:
            return assetCommit(*account, body);
        case Route::downloadURLs:
            return downloadURLs(*account, body);
        default:
            return errorAnswer(404, "not_found", "No such endpoint.");
        }
    } catch (const BadRequest& bad) {
        return errorAnswer(400, "bad_request", "Invalid request: " + bad.message + ".");
    }
}

// The body is validated before the lock is taken, and a device name is required even though it is
// only recorded.
FakeAnswer FakeSyncService::signIn(const RecordedRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) throw BadRequest{"the body is not JSON"};
    if (stringField(body, "provider") != "google") throw BadRequest{"unknown provider"};
    const json& idToken = field(body, "idToken");
    std::string token = stringField(idToken, "token");
    std::string nonce = stringField(idToken, "nonce");
    std::string deviceName = stringField(field(body, "additionalData"), "deviceName");

    std::unique_lock lock(mutex_);
    std::optional<FakeIdentity> identity;
    // Tokens registered through acceptIdToken win over the verifier. The verifier is called with
    // mutex_ held, so a slow one delays other requests that need the lock.
    if (auto accepted = acceptedTokens_.find({token, nonce}); accepted != acceptedTokens_.end()) {
        identity = accepted->second;
    } else if (verifier_) {
        identity = verifier_(token, nonce);
    }
    if (!identity) return errorAnswer(401, "invalid_token", "The ID token is not valid.");
    Account& account = accountLocked(*identity);
    account.deviceNames.push_back(deviceName);
    std::string session = "session-" + randomHex(24);
    sessions_[session] = account.id;

    json user{{"id", account.id}, {"email", account.email}, {"emailVerified", true}};
    if (account.name) user["name"] = *account.name;
    FakeAnswer answer = jsonAnswer(200, json{{"redirect", false}, {"user", user}});
    // The session token travels in this header, not in the JSON body; the client sends it back as
    // its bearer token.
    answer.headers.emplace_back("set-auth-token", session);
    return answer;
}

FakeAnswer FakeSyncService::signOut(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    auto header = request.header("Authorization");
    // erase reports how many sessions it removed, so signing out twice with one token answers 401
    // the second time. Other sessions of the account stay open.
    if (!header || !header->starts_with("Bearer ") || !sessions_.erase(header->substr(7)))
        return errorAnswer(401, "unauthorized", "Unauthorized");
    return jsonAnswer(200, json{{"success", true}});
}

FakeAnswer FakeSyncService::prepare(Account& account, const json& body) {
    json uploads = json::array();
    for (const json& chunk : arrayField(body, "chunks", 100)) {
        std::string id = uuidField(chunk, "clientChunkId");
        // Called for its check alone; the value is not needed until commit.
        stringField(chunk, "docId");
        std::int64_t size = intField(chunk, "size");
        std::string digest = digestField(chunk, "sha256");
        // The chunk is left out of "uploads", which tells the client that it can commit without
        // sending the bytes.
        if (account.blobs.contains(digest)) continue;  // content-addressed: already here
        std::string url = issueAddressLocked(account.id, true, digest, size);
        uploads.push_back({{"clientChunkId", id},
                           {"url", url},
                           {"headers", {{"Content-Type", "application/octet-stream"}, {"x-fake-checksum", digest}}}});
    }
    return jsonAnswer(200, json{{"uploads", uploads}});
}

// Works in two passes: the first validates the whole list, the second writes. One malformed or
// missing chunk thus rejects the batch before anything is stored.
FakeAnswer FakeSyncService::commit(Account& account, const json& body) {
    struct Entry {
        StoredChunk chunk;
        std::optional<std::int64_t> supersedesUpTo;
    };
    std::vector<Entry> entries;
    for (const json& chunk : arrayField(body, "chunks", 100)) {
        Entry entry;
        entry.chunk.clientChunkId = uuidField(chunk, "clientChunkId");
        entry.chunk.docId = stringField(chunk, "docId");
        entry.chunk.docType = stringField(chunk, "docType");
        entry.chunk.isSnapshot = boolField(chunk, "isSnapshot");
        std::int64_t size = intField(chunk, "size");
        entry.chunk.sha256 = digestField(chunk, "sha256");
        // Leaving the key out is fine, but an explicit null answers 400, since intField rejects
        // it.
        if (chunk.contains("supersedesUpTo")) entry.supersedesUpTo = intField(chunk, "supersedesUpTo");
        if (entry.chunk.docType != "note" && entry.chunk.docType != "workspace") throw BadRequest{"unknown docType"};
        auto blob = account.blobs.find(entry.chunk.sha256);
        // A chunk id already committed skips the upload check, so a client that lost the first
        // answer can repeat the request.
        bool committedBefore = std::any_of(account.chunks.begin(), account.chunks.end(), [&](const StoredChunk& c) {
            return c.clientChunkId == entry.chunk.clientChunkId;
        });
        if (!committedBefore && (blob == account.blobs.end() || static_cast<std::int64_t>(blob->second.size()) != size))
            return errorAnswer(409, "conflict", "Chunk " + entry.chunk.clientChunkId + " was not uploaded.");
        if (blob != account.blobs.end()) entry.chunk.data = blob->second;
        entries.push_back(std::move(entry));
    }
    json results = json::array();
    for (const Entry& entry : entries) {
        // Searched again because this loop adds chunks as it goes: an id listed twice in one batch
        // is committed once, and both results carry the same seq.
        auto before = std::find_if(account.chunks.begin(), account.chunks.end(), [&](const StoredChunk& c) {
            return c.clientChunkId == entry.chunk.clientChunkId;
        });
        std::int64_t seq = before != account.chunks.end() ? before->seq
                                                          : commitLocked(account, entry.chunk, entry.supersedesUpTo);
        results.push_back({{"clientChunkId", entry.chunk.clientChunkId}, {"seq", seq}});
    }
    return jsonAnswer(200, json{{"results", results}});
}

FakeAnswer FakeSyncService::pull(Account& account, const RecordedRequest& request) {
    std::map<std::string, std::string> params;
    auto query = request.target.find('?');
    if (query != std::string::npos) {
        std::string text = request.target.substr(query + 1);
        std::size_t start = 0;
        // The <= lets the loop handle an empty item after a trailing "&" and then stop, as start
        // moves past the end. Values are not percent-decoded, which is enough for the plain counts
        // read below.
        while (start <= text.size()) {
            std::size_t end = std::min(text.find('&', start), text.size());
            std::string item = text.substr(start, end - start);
            std::size_t equals = item.find('=');
            if (equals != std::string::npos) params.emplace(item.substr(0, equals), item.substr(equals + 1));
            start = end + 1;
        }
    }
    auto param = [&params](const char* name) -> std::optional<std::int64_t> {
        auto found = params.find(name);
        if (found == params.end()) return std::nullopt;
        const std::string& text = found->second;
        // Eighteen digits always fit in 64 bits, so stoll cannot overflow. Signs and empty values
        // are refused.
        if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit))
            throw BadRequest{std::string(name) + " must be a count"};
        return std::stoll(text);
    };
    const std::int64_t since = param("since").value_or(0);
    // Out-of-range limits are adjusted, not refused: 0 becomes 1 and 500 becomes 200.
    const std::int64_t limit = std::clamp<std::int64_t>(param("limit").value_or(100), 1, 200);

    json chunks = json::array();
    bool hasMore = false;
    for (const StoredChunk& chunk : account.chunks) {
        if (chunk.seq <= since) continue;
        // Tested only when a further chunk qualifies, so hasMore is true only if something was
        // left out. With seqs 1 to 5, since 2 and limit 2, the answer holds 3 and 4 with hasMore
        // true; limit 3 returns 3, 4 and 5 with hasMore false.
        if (static_cast<std::int64_t>(chunks.size()) == limit) {
            hasMore = true;
            break;
        }
        chunks.push_back({{"seq", chunk.seq},
                          {"docId", chunk.docId},
                          {"docType", chunk.docType},
                          {"isSnapshot", chunk.isSnapshot},
                          {"sha256", chunk.sha256},
                          {"url", issueAddressLocked(account.id, false, chunk.sha256, 0)}});
    }
    return jsonAnswer(200, json{{"chunks", chunks}, {"latestSeq", account.latestSeq}, {"hasMore", hasMore}});
}

FakeAnswer FakeSyncService::assetPrepare(Account& account, const json& body) {
    json uploads = json::array();
    std::set<std::string> listed;
    for (const json& asset : arrayField(body, "assets", 1000)) {
        std::string digest = digestField(asset, "sha256");
        std::int64_t size = intField(asset, "size");
        stringField(asset, "contentType");
        // Skips assets already committed and repeats within this list. The test is on assetTypes,
        // not blobs, so bytes uploaded but not yet committed still get a new address.
        if (account.assetTypes.contains(digest) || !listed.insert(digest).second) continue;
        uploads.push_back({{"sha256", digest},
                           {"url", issueAddressLocked(account.id, true, digest, size)},
                           {"headers", {{"x-fake-checksum", digest}}}});
    }
    return jsonAnswer(200, json{{"uploads", uploads}});
}

// Unlike commit, an asset whose bytes are missing or of another size does not fail the request:
// the others are recorded, and the client compares "committed" with what it sent.
FakeAnswer FakeSyncService::assetCommit(Account& account, const json& body) {
    json committed = json::array();
    for (const json& asset : arrayField(body, "assets", 1000)) {
        std::string digest = digestField(asset, "sha256");
        std::int64_t size = intField(asset, "size");
        std::string type = stringField(asset, "contentType");
        auto blob = account.blobs.find(digest);
        // What was never uploaded is not recorded, and not listed as committed.
        if (blob == account.blobs.end() || static_cast<std::int64_t>(blob->second.size()) != size) continue;
        account.assetTypes[digest] = type;
        committed.push_back(digest);
    }
    return jsonAnswer(200, json{{"committed", committed}});
}

FakeAnswer FakeSyncService::downloadURLs(Account& account, const json& body) {
    json urls = json::object();
    for (const json& hash : arrayField(body, "hashes", 200)) {
        if (!hash.is_string()) throw BadRequest{"hashes must be strings"};
        std::string digest = hash.get<std::string>();
        // A hash that is not a committed asset is left out of the answer without an error, and
        // chunk blobs are not offered here.
        if (account.assetTypes.contains(digest)) urls[digest] = issueAddressLocked(account.id, false, digest, 0);
    }
    return jsonAnswer(200, json{{"urls", urls}});
}

// Checks the address, then the checksum header, then the bytes. A success only fills blobs; the
// chunk or asset stays invisible until its commit.
FakeAnswer FakeSyncService::blobPut(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto found = addresses_.find(request.path.substr(std::string("/blob/").size()));
    if (found == addresses_.end() || !found->second.forUpload || found->second.expired)
        return {403, "<Error><Code>AccessDenied</Code></Error>", "application/xml", {}};
    const Address& address = found->second;
    // header() gives an optional, so a missing header compares unequal and is refused like a wrong
    // one.
    if (request.header("x-fake-checksum") != address.sha256)
        return {403, "<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml", {}};
    if (sha256Hex(request.body) != address.sha256 || static_cast<std::int64_t>(request.body.size()) != address.size)
        return {400, "<Error><Code>BadDigest</Code></Error>", "application/xml", {}};
    accounts_.at(address.accountID)->blobs[address.sha256] = request.body;
    return {200, "", "text/plain", {}};
}

FakeAnswer FakeSyncService::blobGet(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto found = addresses_.find(request.path.substr(std::string("/blob/").size()));
    // An upload address cannot be used to download, and an expired one is answered the same way as
    // an unknown key.
    if (found == addresses_.end() || found->second.forUpload || found->second.expired)
        return {403, "<Error><Code>AccessDenied</Code></Error>", "application/xml", {}};
    const Account& account = *accounts_.at(found->second.accountID);
    auto blob = account.blobs.find(found->second.sha256);
    if (blob == account.blobs.end()) return {404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml", {}};
    return {200, blob->second, "application/octet-stream", {}};
}

}  // namespace inkslate::test
