#pragma once
// TLS for loopback test servers: a certificate authority made at test start
// (P-256), a server certificate for 127.0.0.1 signed by it, and the CA as a
// PEM file that a client can be told to trust. TlsFront puts TLS in front of
// a plain HTTP server on 127.0.0.1, so the server itself stays plain.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace asio::ssl {
class context;
}

namespace vantrel::test {

class TestCertificateAuthority {
 public:
  // Writes the CA's PEM file into the test's temp directory.
  TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;
  // Removes the PEM file.
  ~TestCertificateAuthority();

  const std::filesystem::path& caFile() const { return caFile_; }
  // Loads the server certificate and key into a server context.
  void configureServer(asio::ssl::context& context) const;

  struct Keys;

 private:
  std::unique_ptr<Keys> keys_;
  std::filesystem::path caFile_;
};

class TlsFront {
 public:
  // Accepts TLS on 127.0.0.1 (ephemeral port) and relays each connection to
  // 127.0.0.1:backendPort, on a thread of its own.
  TlsFront(const TestCertificateAuthority& authority, std::uint16_t backendPort);
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;
  ~TlsFront();

  std::uint16_t port() const;

  struct Runtime;

 private:
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace vantrel::test
