// SPDX-License-Identifier: MIT
/// The server over TLS.

#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hosts/rdmd/front/refused_requests.h"
#include "hosts/rdmd/pace.h"
#include "hosts/rdmd/server_fixture.h"
#include "hosts/rdmd/tls_support.h"

using namespace rdm;

namespace {

using support::HttpClient;
using support::TlsClient;

class HostTls : public support::ServerTest {
 protected:
  HostTls() { support::write_certificate(certificate_, key_); }

  /// start_tls runs the server on one address, which speaks TLS.
  void start_tls(const std::vector<std::string> &more = {}) {
    config_ = directory_.write("rdm.conf", "journal=\"" + directory_.path("journal") + "\"\n");
    std::vector<std::string> arguments = {
        "--tls-listen", "127.0.0.1:0", "--tls-certificate", certificate_, "--tls-key",    key_,
        "--plugin",     plugin(),      "--config",          config_,      "--access-log", directory_.path("access")};
    arguments.insert(arguments.end(), more.begin(), more.end());
    server_ = std::make_unique<support::RdmdProcess>(arguments);
    port_ = server_->port();
  }

  /// is_answered returns true if the server answers a request on this connection.
  static bool is_answered(HttpClient &client) {
    client.send(get("/nowhere"));
    return client.receive().status == 404;
  }

  /// reload sends SIGHUP and waits for `line` in the error log.
  void reload(const std::string &line) {
    server_->signal(SIGHUP);
    EXPECT_TRUE(server_->await_error(line)) << server_->errors();
  }

  const std::string certificate_ = directory_.path("cert.pem"), key_ = directory_.path("key.pem");
};

TEST_F(HostTls, ServesManyRequestsOnAConnection) {
  start_tls();
  EXPECT_NE(server_->errors().find("listening on 127.0.0.1:" + std::to_string(port_) + " (TLS)\n"), std::string::npos);
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    TlsClient client(port_, version, "http/1.1");
    EXPECT_EQ(client.protocol(), "http/1.1");
    for (int i = 0; i < 3; ++i) {
      client.send(post("/rdm/echo", "body " + std::to_string(i)));
      const std::string body = client.receive().body;
      EXPECT_NE(body.find("body body " + std::to_string(i) + "["), std::string::npos) << body;
    }
  }
  EXPECT_EQ(stop(), 0);
}

TEST_F(HostTls, ServesRequestsThatShareARecord) {
  start_tls();
  TlsClient client(port_);
  client.send(get("/rdm/fast") + post("/rdm/echo", std::string(10'000, 'b')) + get("/nowhere"));
  EXPECT_EQ(client.receive().body, "fast\n");
  EXPECT_NE(client.receive().body.find(std::string(10'000, 'b')), std::string::npos);
  EXPECT_EQ(client.receive().status, 404);
}

TEST_F(HostTls, ServesRequestsThatComeByteByByte) {
  start_tls();
  TlsClient client(port_);
  for (const char byte : post("/rdm/echo", "slow")) client.send(std::string(1, byte));
  EXPECT_EQ(client.receive().status, 200);
  client.send("POST /rdm/echo HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.receive_head(), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("late");
  EXPECT_NE(client.receive().body.find("body late"), std::string::npos);
}

TEST_F(HostTls, SendsLargeAnswersByteForByte) {
  start_tls();
  const std::string text = pattern(5'000'000), file = directory_.write("file", text);
  TlsClient client(port_);
  client.send(get("/rdm/big?5000000"));
  EXPECT_EQ(client.receive().body, text);
  client.send(get("/rdm/shared-file?" + file));
  EXPECT_EQ(client.receive().body, text);
  EXPECT_TRUE(is_answered(client));
  EXPECT_EQ(await_access(3).find(" 200 5000000 \"-\" \"-\"\n"), access().find('\n') - 20);
}

TEST_F(HostTls, ASlowReaderGetsItsWholeAnswer) {
  EXPECT_TRUE(support::at_pace(std::chrono::seconds(2), [this](auto limit, support::Pace &pace) {
    start_tls({"--write-timeout", support::in_seconds(limit)});
    TlsClient client(port_, 0, "", nullptr, 4096);
    client.send(get("/rdm/big?3000000"));
    auto last = support::Pace::Clock::now();
    EXPECT_TRUE(support::eventually([&] { return server_->temporary_files() > 0; }));
    std::this_thread::sleep_for(limit / 4);
    pace.step(last);
    return client.receive().body == pattern(3'000'000) && is_answered(client);
  }));
}

TEST_F(HostTls, AStalledReaderIsCutOffWithoutTheSignOfAWholeAnswer) {
  start_tls({"--write-timeout", "0.3"});
  TlsClient stalled(port_, 0, "", nullptr, 4096);
  stalled.send(get("/rdm/big?5000000"));
  EXPECT_TRUE(server_->await_error("answer cut off: the client acknowledged nothing"));
  EXPECT_TRUE(support::eventually([&] { return server_->temporary_files() == 0; }));
  stalled.receive_rest();
  EXPECT_FALSE(stalled.ended_cleanly());
  TlsClient other(port_);
  EXPECT_TRUE(is_answered(other));
}

TEST_F(HostTls, AnAnswerWithoutALengthEndsWithCloseNotify) {
  start_tls();
  TlsClient client(port_);
  client.send(get("/rdm/undeclared"));
  EXPECT_EQ(client.receive().body, "as long as it is");
  EXPECT_TRUE(client.ended_cleanly());
}

TEST_F(HostTls, AnIdleConnectionEndsWithCloseNotify) {
  start_tls({"--idle-timeout", "0.2"});
  TlsClient client(port_);
  EXPECT_TRUE(is_answered(client));
  EXPECT_TRUE(client.ended());
  EXPECT_TRUE(client.ended_cleanly());
}

TEST_F(HostTls, AClientThatEndsItsSessionIsForgotten) {
  start_tls();
  {
    TlsClient client(port_);
    EXPECT_TRUE(is_answered(client));
    client.close_session();
    EXPECT_TRUE(client.ended());
  }
  TlsClient(port_).finish_sending();
  EXPECT_EQ(stop(), 0);
}

TEST_F(HostTls, AHandshakeThatStallsIsCutOff) {
  start_tls({"--header-timeout", "0.3"});
  HttpClient silent(port_), begun(port_);
  begun.send(std::string("\x16\x03\x01\x02\x00\x01", 6));
  EXPECT_TRUE(silent.ended());
  EXPECT_TRUE(begun.ended());
  EXPECT_TRUE(server_->await_error("closed: the TLS handshake was not complete within the header timeout (client "));
}

TEST_F(HostTls, AHandshakeThatStallsDelaysNoOthers) {
  start_tls({"--threads", "1", "--header-timeout", "60"});
  std::vector<std::unique_ptr<HttpClient>> stalled;
  for (int i = 0; i < 50; ++i) {
    stalled.push_back(std::make_unique<HttpClient>(port_));
    stalled.back()->send(std::string("\x16\x03\x01\x02\x00\x01", 6));
  }
  TlsClient client(port_);
  EXPECT_TRUE(is_answered(client));
}

TEST_F(HostTls, PlainHttpIsToldToUseTls) {
  start_tls();
  HttpClient client(port_);
  client.send(get("/rdm/fast"));
  const support::HttpResponse response = client.receive();
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "This address speaks TLS: use https.\n");
  EXPECT_TRUE(client.ended());
}

TEST_F(HostTls, OtherInputIsNotAHandshake) {
  start_tls();
  for (const std::string &input : {std::string(100, '\0'), std::string("SSH-2.0-x\r\n"), std::string(20'000, 'x'),
                                   std::string("\x16\x03\x01\xff\xff", 5) + std::string(70'000, 'a')}) {
    HttpClient client(port_);
    client.send(input);
    client.receive_rest();
  }
  EXPECT_TRUE(server_->await_error("closed: the TLS handshake failed"));
  TlsClient client(port_);
  EXPECT_TRUE(is_answered(client));
}

TEST_F(HostTls, OldVersionsAndOtherProtocolsAreRefused) {
  start_tls();
  for (const int version : {TLS1_VERSION, TLS1_1_VERSION}) EXPECT_FALSE(TlsClient(port_, version).connected());
  EXPECT_FALSE(TlsClient(port_, 0, "h2").connected());
  EXPECT_TRUE(TlsClient(port_, 0, "").connected());
}

TEST_F(HostTls, SessionsAreResumed) {
  start_tls();
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    TlsClient first(port_, version);
    EXPECT_TRUE(is_answered(first));
    TlsClient second(port_, version, "", first.session());
    EXPECT_TRUE(second.is_resumed()) << second.version();
    EXPECT_TRUE(is_answered(second));
  }
}

TEST_F(HostTls, ANewCertificateServesNewConnectionsAndOpenOnesStay) {
  start_tls();
  TlsClient open(port_);
  EXPECT_EQ(open.name(), "localhost");
  support::write_certificate(certificate_, key_, {.name = "renewed"});
  reload("SIGHUP: TLS certificate read again: " + certificate_ + "\n");
  TlsClient next(port_);
  EXPECT_EQ(next.name(), "renewed");
  EXPECT_TRUE(is_answered(next));
  EXPECT_TRUE(is_answered(open));
}

TEST_F(HostTls, ACertificateThatCannotBeReadLeavesTheOldOne) {
  start_tls();
  support::write_certificate(directory_.path("other.pem"), key_);
  reload("TLS key " + key_ +
         ": does not belong to the certificate; new connections still use the certificate read "
         "before\n");
  TlsClient client(port_);
  EXPECT_EQ(client.name(), "localhost");
  EXPECT_TRUE(is_answered(client));
}

TEST_F(HostTls, AFrontThatIsStartedAgainNeedsNoFiles) {
  // The master keeps the certificate: the files may be broken at that moment.
  start_tls({"--workers", "1"});
  support::write_certificate(directory_.path("other.pem"), key_);
  reload("does not belong to the certificate; new connections still use the certificate read before\n");
  const pid_t front = server_->front();
  ASSERT_NE(front, server_->pid());
  ::kill(front, SIGKILL);
  EXPECT_TRUE(support::eventually([&] { return server_->front() != front && server_->front() != server_->pid(); }));
  TlsClient client(port_);
  EXPECT_EQ(client.name(), "localhost");
  EXPECT_TRUE(is_answered(client));
}

TEST_F(HostTls, AStartWithoutAUsableKeyIsRefused) {
  const std::string none = directory_.path("none");
  support::RdmdProcess server({"--tls-listen", "127.0.0.1:0", "--tls-certificate", certificate_, "--tls-key", none,
                               "--plugin", plugin(), "--config", directory_.write("rdm.conf", "")});
  EXPECT_EQ(server.wait(), 1);
  EXPECT_NE(server.errors().find("TLS key " + none + ": No such file or directory\n"), std::string::npos)
      << server.errors();
}

TEST_F(HostTls, OptionsThatDoNotFitTogetherAreRefused) {
  const std::vector<std::string> cases[] = {
      {"--tls-listen", "127.0.0.1:0"},
      {"--tls-listen", "127.0.0.1:0", "--tls-certificate", certificate_},
      {"--tls-certificate", certificate_},
  };
  for (std::vector<std::string> arguments : cases) {
    arguments.insert(arguments.end(), {"--config", "rdm.conf"});
    support::RdmdProcess server(arguments);
    EXPECT_EQ(server.wait(), 2);
    EXPECT_EQ(server.errors(), "rdmd: TLS needs both --tls-certificate and --tls-key; see \"rdmd --help\"\n");
  }
}

TEST_F(HostTls, AClientBeyondTheLimitIsTurnedAwayByTls) {
  start_tls({"--max-connections", "1"});
  TlsClient first(port_);
  first.send(get(held()));
  ASSERT_TRUE(support::eventually([&] { return called("service /rdm/slow"); }));
  TlsClient second(port_);
  EXPECT_EQ(second.receive().status, 503);
  release();
  EXPECT_EQ(first.receive().body, "slow\n");
}

TEST_F(HostTls, AnInheritedSocketSpeaksTlsIfItsNameSaysSo) {
  const HostFileGuard socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::listen(socket.get(), 10), 0);
  const std::vector<std::string> arguments = {
      "--tls-certificate", certificate_, "--tls-key", key_,
      "--plugin",          plugin(),     "--config",  directory_.write("rdm.conf", "")};
  server_ = std::make_unique<support::RdmdProcess>(arguments, 0, support::Inherited{{socket.get()}, "tls"});
  TlsClient client(server_->port());
  EXPECT_TRUE(is_answered(client));
  support::RdmdProcess without({"--plugin", plugin(), "--config", directory_.path("rdm.conf")}, 0,
                               {{socket.get()}, "tls"});
  EXPECT_EQ(without.wait(), 1);
  EXPECT_NE(without.errors().find("an inherited socket speaks TLS: name its certificate"), std::string::npos);
}

TEST_F(HostTls, AProxyNamesItsClientBeforeTheHandshake) {
  start_tls({"--proxy-protocol", "--trusted-proxy", "127.0.0.1"});
  TlsClient client(port_, 0, "", nullptr, 0, "PROXY TCP4 192.0.2.7 192.0.2.1 4000 443\r\n");
  EXPECT_TRUE(is_answered(client));
  EXPECT_EQ(await_access(1).substr(0, 10), "192.0.2.7 ");
}

TEST_F(HostTls, AmbiguousFramingIsRefusedAndEndsTheConnection) {
  start_tls();
  for (const char *fields : {"Content-Length: 3\r\nContent-Length: 4\r\n", "Transfer-Encoding: chunked\r\n",
                             "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "Content-Length : 3\r\n",
                             "Content-Length: +3\r\n", "X: a\r\n b\r\nContent-Length: 3\r\n"}) {
    TlsClient client(port_);
    client.send("POST /rdm/echo HTTP/1.1\r\nHost: h\r\n" + std::string(fields) + "\r\nabc" + get("/rdm/smuggled"));
    const support::HttpResponse response = client.receive();
    EXPECT_TRUE(response.status == 400 || response.status == 411) << fields;
    EXPECT_TRUE(client.ended()) << fields;
  }
  EXPECT_FALSE(called("type /rdm/"));
}

TEST_F(HostTls, DamagedHandshakesAndRecordsHarmNoOthers) {
  start_tls({"--header-timeout", "3"});
  TlsClient whole(port_);
  // From now on it may be idle for longer than a first request may take to come.
  EXPECT_TRUE(is_answered(whole));
  const std::size_t files = server_->open_files();
  for (unsigned seed = 0; seed < 60; ++seed) {
    // The beginning of a client's first message, with bytes changed; then the same as a record of an open session.
    std::string bytes("\x16\x03\x01\x00\x40\x01\x00\x00\x3c\x03\x03", 11);
    bytes.resize(69, static_cast<char>(seed));
    bytes[seed % bytes.size()] = static_cast<char>(seed * 37);
    HttpClient(port_).send(bytes);
    TlsClient open(port_);
    EXPECT_EQ(::send(open.descriptor(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  EXPECT_TRUE(is_answered(whole));
  EXPECT_TRUE(support::eventually([&] { return server_->open_files() <= files; }));
}

TEST_F(HostTls, AmbiguousRequestsAreRefusedAlsoBehindAProxyHeader) {
  for (const std::string header : {"", "PROXY TCP4 192.0.2.7 192.0.2.1 4000 443\r\n"}) {
    std::vector<std::string> options = {"--max-target-bytes", "200", "--max-head-bytes", "1000"};
    if (!header.empty()) options.insert(options.end(), {"--proxy-protocol", "--trusted-proxy", "127.0.0.1"});
    start_tls(options);
    for (const auto &row : support::refused_requests(200, 1000)) {
      TlsClient client(port_, 0, "", nullptr, 0, header);
      client.send(row.text + get("/rdm/smuggled"));
      const support::HttpResponse response = client.receive();
      EXPECT_EQ(response.status, row.status) << row.text;
      EXPECT_EQ(response.body, row.answer) << row.text;
      EXPECT_TRUE(client.ended()) << row.text;
    }
    EXPECT_FALSE(called("type "));
  }
}

TEST_F(HostTls, NoSecretIsLogged) {
  directory_.write("broken.pem", "-----BEGIN PRIVATE KEY-----\nc2VjcmV0\n-----END PRIVATE KEY-----\n");
  start_tls();
  for (const char *file : {"broken.pem", "cert.pem"}) {
    std::filesystem::copy_file(directory_.path(file), key_, std::filesystem::copy_options::overwrite_existing);
    const std::size_t before = server_->errors().size();
    server_->signal(SIGHUP);
    EXPECT_TRUE(support::eventually([&] {
      return server_->errors().find("new connections still use the certificate read before\n", before) !=
             std::string::npos;
    }));
  }
  EXPECT_EQ(server_->errors().find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(server_->errors().find("BEGIN"), std::string::npos);
}

}  // namespace
