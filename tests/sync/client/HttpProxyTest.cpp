#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sync/client/HttpProxy.h"
#include "sync/client/HttpResponseParser.h"
#include "tests/sync/client/SyncTestSupport.h"

using namespace inkslate;
using namespace inkslate::test;

namespace {

// Sets environment variables for the length of a test and puts the old values back.
class Environment {
public:
    void set(const char* name, const QByteArray& value) {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) qputenv(it->first, *it->second);
            else qunsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// Starts every test without any proxy setting of the machine's.
class ProxyEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            environment.set(name, "");
    }
    Environment environment;
};

// A self-signed certificate and its key for one host name, made for the test.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    explicit TestCertificate(const std::string& hostName) {
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* x509 = X509_new();
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(hostName.c_str()), -1, -1, 0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX context;
        X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
        const std::string alternative = "DNS:" + hostName;
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alternative.c_str());
        X509_add_ext(x509, extension, -1);
        X509_EXTENSION_free(extension);
        X509_sign(x509, pkey, EVP_sha256());

        BIO* pem = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(pem, x509);
        certificate = QSslCertificate(readAll(pem));
        PEM_write_bio_PrivateKey(pem, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        key = QSslKey(readAll(pem), QSsl::Ec);
        BIO_free(pem);
        X509_free(x509);
        EVP_PKEY_free(pkey);
    }

    static QByteArray readAll(BIO* bio) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray bytes(data, size);
        (void)BIO_reset(bio);
        return bytes;
    }
};

// An https origin on 127.0.0.1 answering "ok" with a certificate for one host name.
class TlsOrigin {
public:
    explicit TlsOrigin(const TestCertificate& identity) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(identity.certificate);
        configuration.setPrivateKey(identity.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(configuration);
        QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, [this] {
            while (auto* socket = static_cast<QSslSocket*>(server_.nextPendingConnection())) {
                auto head = std::make_shared<QByteArray>();
                QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, head] {
                    *head += socket->readAll();
                    if (head->contains("\r\n\r\n")) socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                });
                QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server_.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QSslServer server_;
};

// An HTTP proxy on 127.0.0.1 that opens CONNECT tunnels to 127.0.0.1 whatever host is named
// (so the host names of the test exist only through it), or answers as its script says.
class LoopbackProxy {
public:
    // Answers the CONNECT head itself when the script gives bytes; tunnels otherwise.
    using Script = std::function<QByteArray(const QByteArray& head)>;

    explicit LoopbackProxy(quint16 targetPort, Script script = {})
        : targetPort_(targetPort), script_(std::move(script)) {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection()) accept(client);
        });
        server_.listen(QHostAddress::LocalHost);
    }
    QByteArray address() const { return "http://user:pa%3Ass@127.0.0.1:" + QByteArray::number(server_.serverPort()); }
    // The head of every CONNECT request received.
    const std::vector<QByteArray>& heads() const { return heads_; }

private:
    void accept(QTcpSocket* client) {
        auto head = std::make_shared<QByteArray>();
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, head] {
            if (head->endsWith("\r\n\r\n")) return;  // tunnelling: the relay reads
            while (client->bytesAvailable() > 0 && !head->endsWith("\r\n\r\n")) *head += client->read(1);
            if (!head->endsWith("\r\n\r\n")) return;
            heads_.push_back(*head);
            if (script_) {
                if (QByteArray answer = script_(*head); !answer.isEmpty()) {
                    client->write(answer);
                    return;
                }
            }
            auto* upstream = new QTcpSocket(client);
            QObject::connect(upstream, &QTcpSocket::connected, client,
                             [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
            QObject::connect(upstream, &QTcpSocket::readyRead, client,
                             [client, upstream] { client->write(upstream->readAll()); });
            QObject::connect(client, &QTcpSocket::readyRead, upstream,
                             [client, upstream] { upstream->write(client->readAll()); });
            QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            upstream->connectToHost(QHostAddress::LocalHost, targetPort_);
        });
    }

    quint16 targetPort_;
    Script script_;
    QTcpServer server_;
    std::vector<QByteArray> heads_;
};

// Trusts one certificate for as long as it lives.
class TrustedCertificate {
public:
    explicit TrustedCertificate(const QSslCertificate& certificate) : previous_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration configuration = previous_;
        configuration.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(previous_); }

private:
    QSslConfiguration previous_;
};

std::expected<HttpResponse, TransportError> get(const std::string& address) {
    HttpSession session;
    HttpRequest request;
    request.url = QUrl(QString::fromStdString(address));
    return run(session.perform(request));
}

}  // namespace

TEST_F(ProxyEnvironmentTest, TheEnvironmentChoosesTheProxyOfHttpsRequests) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> variables;
        const char* target;
        std::optional<std::pair<QString, quint16>> proxy;
    };
    const Case cases[] = {
        {"lower case", {{"https_proxy", "http://proxy.corp:3128"}}, "https://sync.example.com/", {{"proxy.corp", 3128}}},
        {"upper case", {{"HTTPS_PROXY", "proxy.corp:8080"}}, "https://sync.example.com/", {{"proxy.corp", 8080}}},
        {"lower case first", {{"https_proxy", "a.corp:1"}, {"HTTPS_PROXY", "b.corp:2"}}, "https://x.example.com/",
         {{"a.corp", 1}}},
        {"default port", {{"https_proxy", "http://proxy.corp"}}, "https://x.example.com/", {{"proxy.corp", 80}}},
        {"exempt domain", {{"https_proxy", "proxy.corp:1"}, {"no_proxy", "internal,.example.com"}},
         "https://sync.example.com/", std::nullopt},
        {"exempt exactly", {{"https_proxy", "proxy.corp:1"}, {"NO_PROXY", "sync.example.com"}},
         "https://sync.example.com/", std::nullopt},
        {"not a suffix", {{"https_proxy", "proxy.corp:1"}, {"no_proxy", "ample.com"}}, "https://sync.example.com/",
         {{"proxy.corp", 1}}},
        {"exempt port", {{"https_proxy", "proxy.corp:1"}, {"no_proxy", "example.com:8443"}},
         "https://sync.example.com:8443/", std::nullopt},
        {"other port", {{"https_proxy", "proxy.corp:1"}, {"no_proxy", "example.com:8443"}},
         "https://sync.example.com/", {{"proxy.corp", 1}}},
        {"everything exempt", {{"https_proxy", "proxy.corp:1"}, {"no_proxy", "*"}}, "https://x.example.com/",
         std::nullopt},
        {"loopback never", {{"https_proxy", "proxy.corp:1"}}, "https://127.0.0.1:8443/", std::nullopt},
        {"plain http never", {{"https_proxy", "proxy.corp:1"}}, "http://127.0.0.1:8080/", std::nullopt},
        {"not an http proxy", {{"https_proxy", "socks5://proxy.corp:1080"}}, "https://x.example.com/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment local;
        for (const auto& [name, value] : c.variables) local.set(name, value);
        const auto proxy = HttpProxy::forTarget(QUrl(c.target));
        ASSERT_EQ(proxy.has_value(), c.proxy.has_value());
        if (!proxy) continue;
        EXPECT_EQ(proxy->host, c.proxy->first);
        EXPECT_EQ(proxy->port, c.proxy->second);
        EXPECT_TRUE(proxy->authorization.isEmpty());
    }
    // Credentials in the address become the proxy's Basic authorisation.
    EXPECT_EQ(HttpProxy::fromAddress("http://ann:se%3Acret@proxy.corp:3128")->authorization, "Basic YW5uOnNlOmNyZXQ=");
}

TEST_F(ProxyEnvironmentTest, HttpsRequestsTunnelThroughTheProxyWithTheirChecksIntact) {
    qtTestApp();
    const TestCertificate identity("sync.test");
    TrustedCertificate trust(identity.certificate);
    TlsOrigin origin(identity);
    LoopbackProxy proxy(origin.port());
    environment.set("https_proxy", proxy.address());
    const std::string port = std::to_string(origin.port());

    // "sync.test" exists only behind the proxy.
    auto answer = get("https://sync.test:" + port + "/blob");
    ASSERT_TRUE(answer.has_value()) << answer.error().description;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok");
    ASSERT_EQ(proxy.heads().size(), 1u);
    EXPECT_TRUE(proxy.heads()[0].startsWith("CONNECT sync.test:" + QByteArray::fromStdString(port) + " HTTP/1.1\r\n"))
        << proxy.heads()[0].toStdString();
    EXPECT_TRUE(proxy.heads()[0].contains("\r\nProxy-Authorization: Basic dXNlcjpwYTpzcw==\r\n"));

    // The certificate is checked against the host asked for, through the tunnel too.
    auto impostor = get("https://other.test:" + port + "/blob");
    ASSERT_FALSE(impostor.has_value());
    EXPECT_EQ(impostor.error().code, QNetworkReply::SslHandshakeFailedError) << impostor.error().description;

    // An exempt host goes direct (and does not exist there).
    environment.set("no_proxy", "sync.test");
    auto direct = get("https://sync.test:" + port + "/blob");
    EXPECT_FALSE(direct.has_value());
    EXPECT_EQ(proxy.heads().size(), 2u);
}

TEST_F(ProxyEnvironmentTest, AProxyThatRefusesOrMisbehavesFailsTheRequest) {
    qtTestApp();
    struct Case {
        const char* name;
        QByteArray answer;
        QNetworkReply::NetworkError code;
    };
    const Case cases[] = {
        {"needs credentials", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
         QNetworkReply::ProxyAuthenticationRequiredError},
        {"forbidden", "HTTP/1.1 403 Forbidden\r\n\r\n", QNetworkReply::ProxyConnectionRefusedError},
        {"speaks first", "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n", QNetworkReply::ProtocolFailure},
        {"endless head", "HTTP/1.1 200 OK\r\nX: " + QByteArray(HttpResponseParser::maxHeadBytes + 10, 'a'),
         QNetworkReply::ProtocolFailure},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", QNetworkReply::ProtocolFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackProxy proxy(1, [&](const QByteArray&) { return c.answer; });
        Environment local;
        local.set("https_proxy", proxy.address());
        auto answer = get("https://sync.test/blob");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code, c.code) << answer.error().description;
        EXPECT_EQ(proxy.heads().size(), 1u);
    }
}
