// TLS verification of the curl transport against a loopback TLS server whose
// certificate is signed by a CA made for the test: trusted when that CA is
// injected, refused otherwise.
#include <gtest/gtest.h>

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
#include "tests/support/HttpRuntime.h"
#include "tests/support/TestTls.h"

namespace vantrel {
namespace {

class CurlTransportTlsTest : public ::testing::Test {
 protected:
  CurlTransportTlsTest() : caFile(authority.caFile()) {
    tls.emplace(asio::ssl::context::tls_server);
    authority.configureServer(*tls);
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
      asio::write(stream,
                  asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure")),
                  ec);
      stream.shutdown(ec);
    });
  }
  ~CurlTransportTlsTest() override { server.join(); }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port()) + "/"; }

  test::TestCertificateAuthority authority;
  std::filesystem::path caFile;
  asio::io_context context;
  std::optional<asio::ssl::context> tls;
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::thread server;
};

TEST_F(CurlTransportTlsTest, TrustsAServerSignedByTheInjectedCA) {
  CurlTransport transport(test::httpRuntime(), CurlTransportOptions{caFile.string(), nullptr});
  HttpRequest request;
  request.url = url();
  auto result = test::runAsync(transport.send(request));
  ASSERT_TRUE(result.ok()) << result.error().description;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "secure");
}

TEST_F(CurlTransportTlsTest, RefusesTheSameServerWithoutTheCA) {
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = url();
  auto result = test::runAsync(transport.send(request));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TransferError::Kind::secureConnection) << result.error().description;
}

}  // namespace
}  // namespace vantrel
