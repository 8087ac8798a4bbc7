// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hosts/rdmd/tls_support.h"
#include "support/directories.h"
#include "support/environment.h"
#include "support/process.h"
#include "tools/rdm/scripted_server.h"
#include "tools/rdm/served_catalog.h"

using namespace rdm;
using namespace rdm::client;
using support::Finished;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

const std::string program = support::in_build("bin/rdm");

Finished run_program(std::vector<std::string> words) {
  words.insert(words.begin(), program);
  return support::run(words);
}

}  // namespace

TEST(Usage, MistakesAreNamedWithStatus2) {
  const std::string url = "http://localhost:1/rdm";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"stats"}, "unknown verb \"stats\" (did you mean \"status\"?); see \"rdm --help\""},
      {{"status"}, "URL is required; see \"rdm status --help\""},
      {{"status", "ftp://h/rdm"},
       "URL: not a URL such as http://HOST:PORT/rdm: ftp://h/rdm; see \"rdm status --help\""},
      {{"status", "http:///"}, "URL: not a URL such as http://HOST:PORT/rdm: http:///; see \"rdm status --help\""},
      {{"status", url, "more"}, "unexpected argument \"more\"; see \"rdm status --help\""},
      {{"describe", url}, "WHAT is required; see \"rdm describe --help\""},
      {{"describe", url, "all"}, "WHAT: all not in {server,schema,taxonomy}; see \"rdm describe --help\""},
      {{"get", url}, "URL-OF-RD is required; see \"rdm get --help\""},
      {{"harvest", url, "--limit", "0"}, "--limit: not a number from 1: 0; see \"rdm harvest --help\""},
      {{"harvest", url, "--timeout", "-1"}, "--timeout: not a number of seconds: -1; see \"rdm harvest --help\""},
      {{"harvest", url, "--since", ""}, "--since: must not be empty; see \"rdm harvest --help\""},
      {{"harvest", url, "--json"}, "--json needs a file to harvest to (--output); see \"rdm harvest --help\""},
      {{"harvest", url, "--retires", "1"},
       "unknown option \"--retires\" (did you mean \"--retries\"?); see \"rdm harvest --help\""},
  };
  for (const auto &[words, text] : cases) {
    const Finished finished = run_program(words);
    EXPECT_EQ(finished.status, 2) << text;
    EXPECT_EQ(finished.out, "") << text;
    EXPECT_EQ(finished.errors, "rdm: " + text + "\n");
  }
}

TEST(Usage, HelpVersionAndCompletionNeedNoServer) {
  EXPECT_THAT(run_program({"--version"}).out, testing::MatchesRegex("rdm [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  EXPECT_EQ(run_program({"help", "harvest"}).out, run_program({"harvest", "--help"}).out);
  EXPECT_THAT(run_program({"harvest", "--help"}).out, HasSubstr("Usage: rdm harvest URL [OPTIONS]\n"));
  EXPECT_THAT(run_program({"--help"}).out, HasSubstr("rdm(1)"));
  EXPECT_THAT(run_program({"completion", "bash"}).out, HasSubstr("complete -F _rdm rdm"));
}

TEST(Usage, OptionsMayComeBeforeAndAfterTheVerb) {
  ServedCatalog served(3);
  const Finished before = run_program({"--csid", "no", "status", served.url()});
  EXPECT_EQ(before.status, 2);
  EXPECT_EQ(before.errors, "rdm: " + served.url() + " refuses: Unknown CSID: no\n");
  EXPECT_EQ(run_program({"status", served.url(), "--csid", "no"}).errors, before.errors);
}

TEST(Usage, StatusAndDescriptionsComeFromARunningServer) {
  ServedCatalog served(3);
  EXPECT_EQ(run_program({"status", served.url()}).out, "Online.\n");
  EXPECT_EQ(run_program({"status", served.url() + "/", "--json"}).out,
            R"({"verb":"status","url":")" + served.url() + R"(","status":"Online."})" + "\n");
  EXPECT_EQ(run_program({"describe", served.url(), "schema"}).out, ServedCatalog::schema);
  EXPECT_EQ(run_program({"describe", served.url(), "schema", "--json"}).out,
            R"({"verb":"describe","what":"schema","objects":1,"soif":"@SCHEMA { -\nname{1}:\tx\n}\n"})"
            "\n");
  const Finished missing = run_program({"describe", served.url(), "taxonomy"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.errors, "rdm: " + served.url() + " refuses: Taxonomy is unavailable.\n");
}

TEST(Usage, HarvestOfARunningServerIsItsCatalog) {
  ServedCatalog served(500);
  const Finished all = run_program({"harvest", served.url(), "--quiet"});
  EXPECT_EQ(all.status, 0) << all.errors;
  EXPECT_EQ(all.out, served.listed());
  EXPECT_EQ(all.errors, "");
  const Finished one = run_program({"get", served.url(), "x:7"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, served.record_of("x:7"));
  const Finished told = run_program({"get", served.url(), "x:7", "--verbose"});
  EXPECT_THAT(told.errors, HasSubstr("rdm: rd-request all, attributes rd-last-changed: status 200, "));
}

TEST(Usage, HarvestsSinceLastAddUpToTheCatalog) {
  ServedCatalog served(50);
  support::TemporaryDirectory state;
  const std::vector<std::string> words = {"harvest", served.url(), "--quiet",   "--since",
                                          "last",    "--state",    state.path()};
  EXPECT_EQ(run_program(words).out, served.listed());
  EXPECT_EQ(run_program(words).out, "");
  served.update({{"x:7", "changed"}});
  EXPECT_EQ(run_program(words).out, served.record_of("x:7"));
  served.update({{"x:8", "changed"}, {"x:new", "new"}});
  EXPECT_EQ(run_program(words).out, served.record_of("x:8") + served.record_of("x:new"));
  EXPECT_EQ(run_program(words).out, "");
}

TEST(Usage, FullDiskIsReportedAndTheStateStays) {
  ServedCatalog served(50);
  support::TemporaryDirectory state;
  const std::string command = program + " harvest " + served.url() + " -q --since last --state " + state.path();
  const Finished full = support::run({"/bin/sh", "-c", command + " >/dev/full"});
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.errors, "rdm: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(support::run({"/bin/sh", "-c", command}).out, served.listed());
  const Finished closed = support::run({"/bin/sh", "-c", program + " harvest " + served.url() + " -q | true"});
  EXPECT_EQ(closed.errors, "");
}

TEST(Usage, ServerWithTlsIsAskedIfItsCertificateIsTrusted) {
  support::TemporaryDirectory keys;
  support::write_certificate(keys.path("certificate"), keys.path("key"));
  ServedCatalog served(
      3, {"--tls-listen", "127.0.0.1:0", "--tls-certificate", keys.path("certificate"), "--tls-key", keys.path("key")});
  const std::string url = "https://localhost:" + std::to_string(served.port()) + "/rdm";
  const Finished trusted = run_program({"status", url, "--ca-file", keys.path("certificate")});
  EXPECT_EQ(trusted.out, "Online.\n") << trusted.errors;
  const Finished distrusted = run_program({"status", url});
  EXPECT_EQ(distrusted.status, 3);
  EXPECT_THAT(distrusted.errors, HasSubstr("certificate"));
  EXPECT_THAT(distrusted.errors, Not(HasSubstr("trying again")));
}

TEST(Usage, PasswordComesFromNetrcOrTheUrlAndIsNotTold) {
  support::TemporaryDirectory home;
  home.write(".netrc", "machine 127.0.0.1 login ada password secret\n");
  const support::Environment variable("HOME", home.path().c_str());
  ScriptedServer server([](const std::string &) { return http("", "", "401 Unauthorized"); });
  const std::string credentials = "Authorization: Basic YWRhOnNlY3JldA==\r\n";  // ada:secret
  const Finished netrc = run_program({"status", server.url()});
  EXPECT_EQ(netrc.status, 3);
  const std::string with_password = "http://ada:secret@127.0.0.1:" + std::to_string(server.port()) + "/rdm";
  const Finished in_url = run_program({"status", with_password, "--verbose"});
  EXPECT_EQ(in_url.errors, "rdm: status-request: status 401, 0 bytes\nrdm: " + server.url() +
                               ": HTTP status 401 (passwords come from .netrc or the URL)\n");
  EXPECT_THAT(server.heads(), ElementsAre(HasSubstr(credentials), HasSubstr(credentials)));
}

TEST(Usage, ProxyOfTheEnvironmentIsUsed) {
  ScriptedServer proxy([](const std::string &) { return http(header("status-response") + "\n\nOnline.\n"); });
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  const support::Environment variable("http_proxy", address.c_str()), none("no_proxy", nullptr);
  EXPECT_EQ(run_program({"status", "http://server.invalid:8380/rdm"}).out, "Online.\n");
  EXPECT_THAT(proxy.heads(), ElementsAre(HasSubstr("POST http://server.invalid:8380/rdm/status-request HTTP/1.1\r\n")));
}

TEST(Usage, RequestNamesItsTypeAndTheProgram) {
  ScriptedServer server([](const std::string &) { return http(header("status-response") + "\n\nOnline.\n"); });
  run_program({"status", server.url() + "//"});
  EXPECT_THAT(server.heads(),
              ElementsAre(AllOf(HasSubstr("POST /rdm/status-request HTTP/1.1\r\n"),
                                HasSubstr("Content-Type: application/x-rdm\r\n"),
                                HasSubstr("Accept: application/x-rdm\r\n"), HasSubstr("User-Agent: rdm/"))));
}
