#include "tests/support/TestTls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantrel::test {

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
  if (!ext) throw std::runtime_error(std::string("certificate extension refused: ") + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuerKey` (self-signed when issuer is null).
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, bool isCA, X509* issuer, EVP_PKEY* issuerKey,
                        long serial) {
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

std::atomic<int> caCounter{0};

}  // namespace

struct TestCertificateAuthority::Keys {
  KeyPtr caKey, serverKey;
  CertPtr caCert, serverCert;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(std::make_unique<Keys>()) {
  keys_->caKey.reset(EVP_EC_gen("P-256"));
  keys_->serverKey.reset(EVP_EC_gen("P-256"));
  keys_->caCert = makeCertificate(keys_->caKey.get(), "Vantrel Test CA", true, nullptr, nullptr, 1);
  keys_->serverCert =
      makeCertificate(keys_->serverKey.get(), "127.0.0.1", false, keys_->caCert.get(), keys_->caKey.get(), 2);
  const char* tmp = std::getenv("TMPDIR");
  caFile_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
            ("vantrel-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(caCounter++) + ".pem");
  FILE* f = std::fopen(caFile_.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write the test CA file");
  PEM_write_X509(f, keys_->caCert.get());
  std::fclose(f);
}

TestCertificateAuthority::~TestCertificateAuthority() {
  std::error_code ignored;
  std::filesystem::remove(caFile_, ignored);
}

void TestCertificateAuthority::configureServer(asio::ssl::context& context) const {
  SSL_CTX_use_certificate(context.native_handle(), keys_->serverCert.get());
  SSL_CTX_use_PrivateKey(context.native_handle(), keys_->serverKey.get());
}

// ---- the TLS front ----

namespace {

using asio::ip::tcp;

struct Relay {
  Relay(tcp::socket client, asio::ssl::context& tls) : secure(std::move(client), tls), backend(secure.get_executor()) {}
  asio::ssl::stream<tcp::socket> secure;
  tcp::socket backend;

  void close() {
    std::error_code ignored;
    secure.lowest_layer().close(ignored);
    backend.close(ignored);
  }
};

template <class From, class To>
asio::awaitable<void> pump(std::shared_ptr<Relay> relay, From& from, To& to) {
  char buffer[16384];
  try {
    for (;;) {
      const std::size_t n = co_await from.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      co_await asio::async_write(to, asio::buffer(buffer, n), asio::use_awaitable);
    }
  } catch (const std::exception&) {
  }
  relay->close();
}

asio::awaitable<void> serve(std::shared_ptr<Relay> relay, std::uint16_t backendPort) {
  try {
    co_await relay->secure.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    const tcp::endpoint backend(asio::ip::make_address("127.0.0.1"), backendPort);
    co_await relay->backend.async_connect(backend, asio::use_awaitable);
  } catch (const std::exception&) {
    relay->close();
    co_return;
  }
  auto executor = relay->backend.get_executor();
  asio::co_spawn(executor, pump(relay, relay->secure, relay->backend), asio::detached);
  asio::co_spawn(executor, pump(relay, relay->backend, relay->secure), asio::detached);
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, asio::ssl::context& tls, std::uint16_t backendPort) {
  for (;;) {
    std::error_code ec;
    tcp::socket client(acceptor.get_executor());
    co_await acceptor.async_accept(client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor.is_open()) co_return;
      continue;
    }
    auto relay = std::make_shared<Relay>(std::move(client), tls);
    asio::co_spawn(acceptor.get_executor(), serve(std::move(relay), backendPort), asio::detached);
  }
}

}  // namespace

struct TlsFront::Runtime {
  asio::io_context context;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
};

TlsFront::TlsFront(const TestCertificateAuthority& authority, std::uint16_t backendPort)
    : runtime_(std::make_unique<Runtime>()) {
  authority.configureServer(runtime_->tls);
  asio::co_spawn(runtime_->context, acceptLoop(runtime_->acceptor, runtime_->tls, backendPort), asio::detached);
  runtime_->thread = std::thread([context = &runtime_->context] {
    auto work = asio::make_work_guard(*context);
    context->run();
  });
}

TlsFront::~TlsFront() {
  runtime_->context.stop();
  runtime_->thread.join();
}

std::uint16_t TlsFront::port() const { return runtime_->acceptor.local_endpoint().port(); }

}  // namespace vantrel::test
