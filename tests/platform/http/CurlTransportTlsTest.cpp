// TLS verification of the curl transport against a loopback TLS server whose
// certificate is signed by a CA made for the test: trusted when that CA is
// injected, refused otherwise.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuerKey` (self-signed when issuer is null).
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, bool isCA, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  CertPtr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  addExtension(cert.get(), signer, NID_basic_constraints, isCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(cert.get(), signer, NID_key_usage, isCA ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (!isCA) {
    addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

class CurlTransportTlsTest : public ::testing::Test {
 protected:
  CurlTransportTlsTest() {
    caKey.reset(EVP_EC_gen("P-256"));
    serverKey.reset(EVP_EC_gen("P-256"));
    caCert = makeCertificate(caKey.get(), "Vantrel Test CA", true, nullptr, nullptr, 1);
    serverCert = makeCertificate(serverKey.get(), "127.0.0.1", false, caCert.get(), caKey.get(), 2);
    caFile = std::filesystem::path(::testing::TempDir()) /
             ("vantrel-test-ca-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pem");
    FILE* f = std::fopen(caFile.c_str(), "w");
    PEM_write_X509(f, caCert.get());
    std::fclose(f);

    tls.emplace(asio::ssl::context::tls_server);
    SSL_CTX_use_certificate(tls->native_handle(), serverCert.get());
    SSL_CTX_use_PrivateKey(tls->native_handle(), serverKey.get());
    acceptor.emplace(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Answers one connection: handshake, read the head, reply.
    server = std::thread([this] {
      std::error_code ec;
      asio::ssl::stream<asio::ip::tcp::socket> stream(context, *tls);
      acceptor->accept(stream.lowest_layer(), ec);
      if (ec) return;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
      std::string head;
      asio::read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", ec);
      if (ec) return;
      asio::write(stream, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure")), ec);
      stream.shutdown(ec);
    });
  }
  ~CurlTransportTlsTest() override {
    server.join();
    std::filesystem::remove(caFile);
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port()) + "/"; }

  KeyPtr caKey, serverKey;
  CertPtr caCert, serverCert;
  std::filesystem::path caFile;
  asio::io_context context;
  std::optional<asio::ssl::context> tls;
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::thread server;
};

TEST_F(CurlTransportTlsTest, TrustsAServerSignedByTheInjectedCA) {
  CurlTransport transport(CurlTransportOptions{caFile.string(), nullptr});
  HttpRequest request;
  request.url = url();
  auto result = test::runAsync(transport.send(request));
  ASSERT_TRUE(result.ok()) << result.error().description;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "secure");
}

TEST_F(CurlTransportTlsTest, RefusesTheSameServerWithoutTheCA) {
  CurlTransport transport;
  HttpRequest request;
  request.url = url();
  auto result = test::runAsync(transport.send(request));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TransferError::Kind::secureConnection) << result.error().description;
}

}  // namespace
}  // namespace vantrel
