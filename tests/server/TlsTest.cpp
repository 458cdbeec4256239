/*
 * Runs the sync service over TLS with a certificate made on the spot and meets it with three
 * clients. One is told to trust that certificate and must get through, one speaks plain HTTP and
 * must not get a 200, and HttpsFetcher, which is not told about the certificate, must fail.
 * Certificate, key and store share one temporary folder, which has to exist before the service
 * starts.
 */
#include "server/auth/HttpsFetcher.h"
#include "server/service/SyncService.h"
#include "server/storage/SyncStore.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace inkslate::server {
namespace {

// A self-signed certificate for 127.0.0.1 and its key, written as PEM files into a folder.
void writeSelfSigned(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    // Valid from a minute ago until an hour from now, so the present lies well inside the window.
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    // The name still belongs to the certificate: the entry added below changes it in place, and it
    // must not be freed here.
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject is what makes the certificate self-issued. The name is copied, so
    // its entry has to be added first.
    X509_set_issuer_name(x509.get(), name);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(x509.get(), pkey.get(), EVP_sha256());
    FILE* file = std::fopen(certificate.c_str(), "w");
    PEM_write_X509(file, x509.get());
    std::fclose(file);
    file = std::fopen(key.c_str(), "w");
    // Without a cipher the key is written unencrypted, so no passphrase is needed to load it.
    PEM_write_PrivateKey(file, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
}

TEST(TlsTest, TheServiceSpeaksHttpsWithItsOwnCertificateAndKeyFetchesTrustNoUnknownOne) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("inkslate-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    writeSelfSigned(folder / "cert.pem", folder / "key.pem");
    std::shared_ptr<SyncStore> store = std::move(*openSyncStore("sqlite", folder.string()));
    ServiceConfig config;
    // Port 0 lets the system pick a free port; the clients ask port() for the one chosen.
    config.port = 0;
    config.tlsCertificate = (folder / "cert.pem").string();
    config.tlsPrivateKey = (folder / "key.pem").string();
    auto service = SyncService::start(config, store);
    ASSERT_TRUE(service) << service.error();
    EXPECT_TRUE((*service)->baseURL().starts_with("https://127.0.0.1:"));

    httplib::SSLClient trusting("127.0.0.1", (*service)->port());
    // The certificate serves as its own authority, so verification can stay switched on and still
    // succeed.
    trusting.set_ca_cert_path((folder / "cert.pem").c_str());
    trusting.enable_server_certificate_verification(true);
    auto health = trusting.Get("/health");
    ASSERT_TRUE(health) << httplib::to_string(health.error());
    EXPECT_EQ(health->status, 200);
    httplib::Client plain("127.0.0.1", (*service)->port());
    auto cleartext = plain.Get("/health");
    // Either no answer at all or an error status will do; only a normal reply in cleartext is
    // wrong.
    EXPECT_TRUE(!cleartext || cleartext->status != 200);

    // The key fetcher checks certificates: one no authority signed is refused.
    auto fetched = HttpsFetcher::get((*service)->baseURL() + "health");
    EXPECT_FALSE(fetched);
    (*service)->stop();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace inkslate::server
