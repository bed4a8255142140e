// The controller's pure rules: failure classification, list orders, the
// local path decision, the fence store's limits, the dns-sd reader, route
// addresses and names from the network.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "controller/model/VantrelAppModel.h"
#include "controller/routes/DnsSdFallback.h"
#include "controller/routes/HostURL.h"
#include "controller/routes/LocalAuthorizationStores.h"
#include "controller/routes/LocalNetworkDeviceBrowser.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/Ordering.h"
#include "controller/routes/SupportDiagnostic.h"
#include "core/concurrency/IoRuntime.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

struct ErrorCase {
  const char* name;
  ModelError error;
  bool cancellation;
  bool unreachable;
};

TEST(ErrorClassificationTest, CancellationsAndUnreachableNetworks) {
  const ErrorCase cases[] = {
      {"transfer cancelled", TransferError{"aborted", TransferError::Kind::cancelled}, true, false},
      {"timed out", TransferError{"Timeout was reached", TransferError::Kind::timedOut}, false, true},
      {"name not resolved", TransferError{"Could not resolve host: mac.local", TransferError::Kind::cannotConnect},
       false, true},
      {"refused", TransferError{"Connection refused", TransferError::Kind::cannotConnect}, false, true},
      {"TLS", TransferError{"certificate", TransferError::Kind::secureConnection}, false, false},
      {"HTTP 404", VantrelAPIError::httpStatus(404, "{}"), false, true},
      {"HTTP 503", VantrelAPIError::httpStatus(503, "{}"), false, true},
      {"HTTP 500", VantrelAPIError::httpStatus(500, "{}"), false, false},
      {"HTTP 401", VantrelAPIError::httpStatus(401, "{}"), false, false},
      {"message with period and blanks", ModelError::described("  Cancelled.\n"), true, false},
      {"request cancelled without period", ModelError::described("the request was cancelled"), false, false},
      {"task cancelled", CancellationError{}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCancellationError(c.error), c.cancellation) << c.name;
    EXPECT_EQ(isUnreachableNetworkError(c.error), c.unreachable) << c.name;
  }
  // The exact-phrase test does not fold case itself.
  EXPECT_FALSE(isCancellationMessage("Cancelled"));
}

TEST(ErrorClassificationTest, AccountRouteAndTokenRejections) {
  const auto mismatch = ModelError(VantrelAPIError::httpStatus(401, R"({"error":"account_mismatch"})"));
  EXPECT_NE(localMacInspectionFailureMessage("  ", mismatch)
                .find("Could not inspect local Mac (this Mac). This Mac's "
                      "agent is signed in to a different"),
            std::string::npos);
  const auto forbidden = ModelError(VantrelAPIError::httpStatus(403, R"({"error":"account_mismatch"})"));
  EXPECT_FALSE(accountRouteRejectionMessage(forbidden));
  // A key the host's owner has still to approve says so, and only that
  // refusal counts as waiting.
  const auto waiting =
      ModelError(VantrelAPIError::httpStatus(403, R"({"error":"controller_key_awaiting_owner_approval"})"));
  EXPECT_TRUE(isAwaitingOwnerApprovalError(waiting));
  EXPECT_EQ(localMacInspectionFailureMessage("Studio", waiting),
            "Could not inspect local Mac (Studio). This Controller is waiting for approval on the Host.");
  EXPECT_FALSE(isAwaitingOwnerApprovalError(forbidden));
  EXPECT_FALSE(isAwaitingOwnerApprovalError(
      ModelError(VantrelAPIError::httpStatus(401, R"({"error":"controller_key_awaiting_owner_approval"})"))));
  EXPECT_FALSE(
      accountRouteRejectionMessage(ModelError(VantrelAPIError::httpStatus(401, "TARGET_ACCOUNT_NOT_SIGNED_IN"))));
  EXPECT_TRUE(isInvalidDirectAccessTokenError(
      ModelError(VantrelAPIError::httpStatus(401, R"({"error":"INVALID_DIRECT_ACCESS_TOKEN"})"))));
  EXPECT_TRUE(isLocalMacUnreachableError(ModelError::described("The request timed out.")));
  EXPECT_FALSE(isLocalMacUnreachableError(ModelError::described("Connection refused by peer")));
  EXPECT_FALSE(isAccountRouteMissingFailure("capability localAccountDirectAccess is missing"));
  EXPECT_TRUE(isAccountRouteMissingFailure(accountRouteCapabilityFixMessage("Studio", "studio.local", " 2.1 ")));
  EXPECT_NE(accountRouteCapabilityFixMessage("Studio", "studio.local", " 2.1 ").find("(studio.local; agent 2.1)"),
            std::string::npos);
}

TEST(SupportDiagnosticTest, CodesAreOrderedAndTheReportKeepsEveryHeading) {
  EXPECT_EQ(supportDiagnosticCode("localAccountDirectAccess missing, HTTP 404"), "VN_LOCAL_ACCOUNT_ROUTE_MISSING");
  EXPECT_EQ(supportDiagnosticCode("connection timed out after HTTP 403"), "VN_LOCAL_HOST_NOT_LISTENING");
  EXPECT_EQ(supportDiagnosticCode("HTTP 404"), "VN_ROUTE_ERROR");
  // An inspection that failed for want of an answer, and ones the host refused.
  EXPECT_EQ(supportDiagnosticCode(localMacInspectionFailureMessage(
                "vm", ModelError(TransferError{"Connection refused", TransferError::Kind::cannotConnect}))),
            "VN_LOCAL_HOST_NOT_LISTENING");
  for (const char* refusal : {"invalid_local_pairing_code", "account_mismatch", "target_account_not_signed_in"}) {
    const std::string message =
        localMacInspectionFailureMessage("vm", ModelError(VantrelAPIError::httpStatus(401, refusal)));
    EXPECT_EQ(supportDiagnosticCode(message), "VN_ROUTE_ERROR") << message;
    EXPECT_EQ(supportDiagnosticSummary(message, "VN_ROUTE_ERROR"), message);
  }
  EXPECT_EQ(
      supportDiagnosticCode(localMacInspectionFailureMessage(
          "vm", ModelError(VantrelAPIError::httpStatus(403, R"({"error":"controller_key_awaiting_owner_approval"})")))),
      "VN_ROUTE_ERROR");
  // The owner's decisions on this key, by the local API's reason or by the
  // version-2 answer, are told as themselves and never as a silent host.
  using E = VantrelLocalAuthorizationError;
  const struct {
    const char* reason;
    E decision;
  } decisions[] = {{"controller_key_awaiting_owner_approval", E::awaitingOwnerApproval},
                   {"controller_key_refused", E::ownerApprovalRefused},
                   {"controller_approval_queue_full", E::ownerApprovalQueueFull},
                   {"controller_approvals_unreadable", E::ownerApprovalsUnavailable}};
  for (const auto& d : decisions) {
    const ModelError api(VantrelAPIError::httpStatus(403, std::string(R"({"error":")") + d.reason + "\"}"));
    for (const ModelError& error : {api, ModelError(d.decision)}) {
      EXPECT_EQ(ownerApprovalDecision(error), d.decision) << d.reason;
      const std::string message = localMacInspectionFailureMessage("vm", error);
      EXPECT_EQ(message, "Could not inspect local Mac (vm). " + std::string(errorDescription(d.decision)));
      EXPECT_EQ(supportDiagnosticCode(message), "VN_ROUTE_ERROR") << message;
    }
    EXPECT_FALSE(ownerApprovalDecision(ModelError(VantrelAPIError::httpStatus(401, d.reason)))) << d.reason;
  }
  EXPECT_FALSE(ownerApprovalDecision(ModelError(E::pairingRequired)));
  EXPECT_FALSE(ownerApprovalDecision(ModelError(VantrelAPIError::httpStatus(403, R"({"error":"controller_key"})"))));
  // Nor is a controller without an account a host that does not listen.
  EXPECT_EQ(supportDiagnosticCode(localMacInspectionFailureMessage(
                "vm", ModelError(VantrelRouteError::sameAccountLocalAuthorizationFailed(
                          std::string(kMissingAccountSessionToken))))),
            "VN_ROUTE_ERROR");
  auto d = VantrelSupportDiagnostic::make("", std::nullopt, "Local", "Vantrel 0.1.0",
                                          std::chrono::system_clock::time_point{});
  EXPECT_EQ(d.summary, "Vantrel could not start this route.");
  EXPECT_NE(d.copyText.find("Host hostname: unknown\nHost platform: unknown"), std::string::npos);
  EXPECT_NE(d.copyText.find("Recommended fix:\n1. Run scripts/diagnose"), std::string::npos);
  d.supportBody = "a & b\nc";
  auto mail = d.supportMailURL();
  ASSERT_TRUE(mail);
  EXPECT_NE(mail->find("body=a%20%26%20b%0Ac"), std::string::npos);
}

Device named(std::string id, std::string name) {
  Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}

DirectInternetMac route(std::string name, DirectAccessRouteKind kind, std::string updatedAt = "",
                        std::string url = "https://a.example") {
  return DirectInternetMac{named("id-" + name, name),
                           std::move(url),
                           "",
                           "",
                           std::move(updatedAt),
                           kind,
                           DirectAccessHostProtocol::prooflessLegacy};
}

TEST(OrderingTest, SavedRouteListOrderIsAStrictWeakOrdering) {
  // Names that differ only in case once compared equal and were not
  // separated further, while equal names were separated by kind: that made
  // incomparability intransitive, undefined behaviour for std::sort.
  const std::vector<DirectInternetMac> routes = {
      route("mac", DirectAccessRouteKind::privateMesh),    route("Mac", DirectAccessRouteKind::integratedWireGuard),
      route("mac", DirectAccessRouteKind::directInternet), route("Béta", DirectAccessRouteKind::privateMesh),
      route("Beta", DirectAccessRouteKind::privateMesh),   route("Alpha", DirectAccessRouteKind::privateMesh)};
  auto less = savedRouteListOrder;
  for (const auto& a : routes) {
    EXPECT_FALSE(less(a, a));
    for (const auto& b : routes) {
      if (less(a, b)) {
        EXPECT_FALSE(less(b, a));
      }
      for (const auto& c : routes) {
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c));
        }
        const bool ab = !less(a, b) && !less(b, a), bc = !less(b, c) && !less(c, b);
        if (ab && bc) {
          EXPECT_TRUE(!less(a, c) && !less(c, a));
        }
      }
    }
  }
  auto sorted = routes;
  sortSavedRouteList(sorted);
  EXPECT_EQ(sorted.front().device.name, "Alpha");
  // One Mac's routes in kind order.
  std::vector<std::string> kinds;
  for (const auto& r : sorted) {
    if (r.device.name == "mac") kinds.emplace_back(rawValue(r.routeKind));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"direct-internet", "private-mesh"}));
}

TEST(OrderingTest, HostsNamedAlikeKeepOneOrderWhicheverCameLast) {
  auto mac = [](std::string name, std::string id, std::string baseURL) {
    LocalNetworkMac found;
    found.device.name = std::move(name);
    found.device.id = std::move(id);
    found.baseURL = std::move(baseURL);
    return found;
  };
  const LocalNetworkMac first = mac("vm", "a", "http://vm.local:40001");
  const LocalNetworkMac second = mac("vm", "b", "http://vm.local:40002");
  const LocalNetworkMac other = mac("Alpha", "c", "http://alpha.local:40003");
  // A host probed again is appended before the sort.
  for (const auto& arrival :
       std::vector<std::vector<LocalNetworkMac>>{{second, first, other}, {first, other, second}}) {
    auto sorted = arrival;
    sortLocalMacs(sorted);
    std::vector<std::string> ids;
    for (const auto& found : sorted) ids.push_back(found.device.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
  }
}

TEST(OrderingTest, RecencyCloudDevicesAndPermissions) {
  auto newer = route("m", DirectAccessRouteKind::privateMesh, "2026-01-02T00:00:00Z", "https://b");
  auto older = route("m", DirectAccessRouteKind::privateMesh, "2026-01-01T00:00:00Z", "https://a");
  auto sameTimeSmallerURL = route("m", DirectAccessRouteKind::privateMesh, "2026-01-02T00:00:00Z", "https://a");
  EXPECT_TRUE(savedRouteRecencyOrder(newer, older));
  EXPECT_TRUE(savedRouteRecencyOrder(sameTimeSmallerURL, newer));

  Device online = named("a", "A"), offline = named("b", "B");
  online.status = "online";
  offline.status = "Online";  // a capital letter is not online
  offline.updatedAt = "2027-01-01T00:00:00Z";
  EXPECT_TRUE(cloudDeviceOrder(online, offline));
  EXPECT_EQ(sortedHostPermissionNames({"Local Network", "Accessibility", " screen recording", "Full Disk"}),
            (std::vector<std::string>{" screen recording", "Accessibility", "Local Network", "Full Disk"}));
}

TEST(CloudDevicesTest, DuplicatesOfOneMacKeepTheOnlineOneThenTheKeyedOneThenTheNewest) {
  Device a = named("1", "Studio Mac"), b = named("2", "studio-mac"), c = named("3", "Stüdio.Mac");
  a.platform = b.platform = c.platform = "macos";
  a.status = "offline";
  b.status = "online";
  c.status = "online";
  c.publicKey = "key";
  auto kept = VantrelAppModel::deduplicatedCloudDevices({a, b, c});
  // Case, accents, blanks and punctuation fold away: one Mac, the online
  // record with a key.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, "3");
  Device punct = named("4", "...");
  punct.platform = "macos";
  Device punct2 = named("5", "!!!");
  punct2.platform = "macos";
  EXPECT_EQ(VantrelAppModel::deduplicatedCloudDevices({punct, punct2}).size(), 2u);
}

struct PathCase {
  VantrelLocalAuthorizationV2FenceState fence;
  std::optional<VantrelLocalAuthorizationRolloutMode> host;
  VantrelLocalAuthorizationRolloutMode controller;
  VantrelLocalAuthorizationV2Path expected;
};

TEST(PathDecisionTest, LegacyVersionTwoOrRefused) {
  using F = VantrelLocalAuthorizationV2FenceState;
  using M = VantrelLocalAuthorizationRolloutMode;
  using P = VantrelLocalAuthorizationV2Path;
  using E = VantrelLocalAuthorizationError;
  const PathCase cases[] = {
      {F::identityMismatch, M::requireV2, M::advertise, P::refused(E::pairingRequired)},
      {F::unavailable, std::nullopt, M::advertise, P::refused(E::updateRequired)},
      {F::match, std::nullopt, M::advertise, P::refused(E::updateRequired)},
      {F::match, M::disabled, M::requireV2, P::refused(E::updateRequired)},
      {F::match, M::advertise, M::disabled, P::localV2()},
      {F::none, M::preferV2, M::disabled, P::localV2()},
      {F::none, M::requireV2, M::disabled, P::localV2()},
      {F::none, M::advertise, M::disabled, P::legacy()},
      {F::none, M::advertise, M::preferV2, P::localV2()},
      {F::none, std::nullopt, M::requireV2, P::refused(E::updateRequired)},
      {F::none, M::disabled, M::preferV2, P::legacy()},
      {F::none, std::nullopt, M::advertise, P::legacy()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localAuthorizationV2PathDecision(c.host, c.controller, c.fence), c.expected)
        << int(c.fence) << " " << (c.host ? std::string(rawValue(*c.host)) : "-") << " " << rawValue(c.controller);
  }
}

TEST(FenceStoreTest, LimitsOverflowAndInvalidRecords) {
  MemoryTokenStore tokens;
  VantrelLocalAuthorizationV2LegacyFenceStore store(tokens);
  using F = VantrelLocalAuthorizationV2FenceState;
  EXPECT_EQ(store.fenceState(std::string(257, 'h'), "k"), F::unavailable);
  ASSERT_TRUE(store.recordFence(" host-1 ", "key-1"));
  EXPECT_EQ(store.fenceState("host-1", "key-1"), F::match);
  EXPECT_EQ(store.fenceState("host-1", std::nullopt), F::identityMismatch);
  EXPECT_EQ(store.recordFence("host-1", "key-2").error(), VantrelLocalAuthorizationError::pairingRequired);
  for (int i = 2; i <= 128; ++i) ASSERT_TRUE(store.recordFence("host-" + std::to_string(i), "key"));
  EXPECT_EQ(store.recordFence("host-129", "key").error(), VantrelLocalAuthorizationError::updateRequired);
  EXPECT_EQ(tokens.read(VantrelTokenKey::localAuthorizationV2LegacyFenceOverflow)->value_or(""), "1");
  EXPECT_EQ(store.fenceState("host-129", "key"), F::unavailable);
  EXPECT_EQ(store.fenceState("host-1", "key-1"), F::match);

  MemoryTokenStore other;
  (void)other.write(R"({"h":{"hostId":"h","hostIdentityKey":"k","controllerLegacyFloor":1}})",
                    VantrelTokenKey::localAuthorizationV2LegacyFences);
  EXPECT_EQ(VantrelLocalAuthorizationV2LegacyFenceStore(other).fenceState("anyone", "k"), F::unavailable);
  MemoryTokenStore marked;
  (void)marked.write("yes", VantrelTokenKey::localAuthorizationV2LegacyFenceOverflow);
  EXPECT_EQ(VantrelLocalAuthorizationV2LegacyFenceStore(marked).recordFence("new", "k").error(),
            VantrelLocalAuthorizationError::updateRequired);
}

TEST(PendingEndStoreTest, ExpiresAtItsDeadlineAndRefusesAChangedBinding) {
  double now = 100;
  VantrelLocalAuthorizationV2PendingEndStore store(8, 300, [&] { return now; });
  VantrelAuthorizedSession session;
  session.hostId = "h";
  session.hostIdentityKey = "k";
  session.id = "s";
  session.epoch = 1;
  session.rolloutMode = VantrelLocalAuthorizationRolloutMode::preferV2;
  session.protocolFloor = 1;
  auto binding = VantrelLocalAuthorizationV2SessionBinding::make(session, "h", "k");
  ASSERT_TRUE(binding);
  ASSERT_TRUE(store.insert(*binding));
  auto changed = *binding;
  changed.session.epoch = 2;
  EXPECT_EQ(store.insert(changed).error(), VantrelLocalAuthorizationError::pairingRequired);
  now = 399.9;
  EXPECT_TRUE(store.binding("h|s"));
  now = 400;
  EXPECT_FALSE(store.binding("h|s"));
  EXPECT_TRUE(store.hasCapacity(0));
  EXPECT_FALSE(store.hasCapacity(-1));
  session.protocolFloor = 2;  // a floor of 2 belongs to requireV2 only
  EXPECT_FALSE(VantrelLocalAuthorizationV2SessionBinding::make(session, "h", "k"));
}

TEST(DnsSdTest, ReadsServiceRecordsOnce) {
  const std::string output =
      "_vantrel._tcp                                  PTR   Office\\032Mac._vantrel._tcp\n"
      "Office\\032Mac._vantrel._tcp  SRV   0 0 57852 office-mac.local. ; Replace with unicast FQDN of target host\n"
      "Office\\032Mac._vantrel._tcp  TXT   \"version=1\"\n"
      "Dup._vantrel._tcp  SRV   0 0 57852 OFFICE-MAC.local.\n"
      "Two._vantrel._tcp  SRV   0 0 57953 office-mac.local.\n"
      "Bad._vantrel._tcp  SRV   0 0 port office-mac.local.\n"
      "Dots._vantrel._tcp  SRV   0 0 1 .;.\n"
      "Other._other._tcp  SRV   0 0 1 other.local.\n";
  auto endpoints = parseDnsSdZoneOutput(output);
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0], (VantrelBonjourEndpoint{"Office Mac", "office-mac.local", 57852}));
  EXPECT_EQ(endpoints[1].port, 57953);
  EXPECT_EQ(decodeDnsSdEscapes("a\\03b"), "a\\03b");
  EXPECT_EQ(clampedDnsSdRunSeconds(10), 4.0);
  EXPECT_EQ(clampedDnsSdRunSeconds(0), 0.5);
  // A program that cannot start gives nothing.
  IoRuntime exits(1, "test-exits");
  exits.start();
  EXPECT_TRUE(runAsync(dnsSdBonjourEndpoints(exits.context(), "/nonexistent/dns-sd", 0.5)).empty());
}

TEST(DnsSdTest, RunsTheConfiguredProgram) {
  char path[] = "/tmp/vantrel-dns-sd-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string script = "#!/bin/sh\necho 'Studio._vantrel._tcp SRV 0 0 57852 studio.local. ; x'\nsleep 30\n";
  ASSERT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
  close(fd);
  chmod(path, 0700);
  IoRuntime exits(1, "test-exits");
  exits.start();
  auto endpoints = runAsync(dnsSdBonjourEndpoints(exits.context(), path, 0.5));
  unlink(path);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].hostName, "studio.local");
}

// Resolved lines as `avahi-browse -p -r -t _vantrel._tcp` prints them (the
// first taken from a run against avahi-daemon 0.8 with a service named
// "Office Mac é;x.y"); each case reads its lines as one output.
struct AvahiBrowseCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<VantrelBonjourEndpoint> endpoints;
};

const AvahiBrowseCase kAvahiBrowseCases[] = {
    {"EscapedNameAndTXTWithSemicolons",
     {"+;lo;IPv4;Office\\032Mac\\032\\195\\169\\059x\\.y;_vantrel._tcp;local",
      "=;lo;IPv4;Office\\032Mac\\032\\195\\169\\059x\\.y;_vantrel._tcp;local;vm.local;127.0.0.1;57852;"
      "\"a=b;c\" \"version=1\""},
     {{"Office Mac \xC3\xA9;x.y", "vm.local", 57852, "127.0.0.1"}}},
    {"InterfacesAndProtocolsOfOneHostMakeOneEndpointReachedOverIPv4",
     {"=;eth0;IPv6;Studio;_vantrel._tcp;local;studio.local;fe80::1;57852;\"version=1\"",
      "=;eth0;IPv4;Studio;_vantrel._tcp;local;studio.local;192.168.1.20;57852;\"version=1\"",
      "=;lo;IPv4;Studio;_vantrel._tcp;local;STUDIO.local.;127.0.0.1;57852;\"version=1\""},
     {{"Studio", "studio.local", 57852, "192.168.1.20"}}},
    {"IPv6Only",
     {"=;eth0;IPv6;Six;_vantrel._tcp;local;six.local;fd00::6;57852;"},
     {{"Six", "six.local", 57852, "fd00::6"}}},
    {"OneHostTwoPorts",
     {"=;lo;IPv4;A;_vantrel._tcp;local;mac.local;127.0.0.1;57852;",
      "=;lo;IPv4;B;_vantrel._tcp;local;mac.local;127.0.0.1;57853;"},
     {{"A", "mac.local", 57852, "127.0.0.1"}, {"B", "mac.local", 57853, "127.0.0.1"}}},
    {"MalformedAndForeignLinesAreSkipped",
     {"Failed to create client object: Daemon not running", "+;lo;IPv4;Browsed;_vantrel._tcp;local",
      "-;lo;IPv4;Gone;_vantrel._tcp;local", "=;lo;IPv4;Other;_other._tcp;local;o.local;127.0.0.1;1;",
      "=;lo;IPv4;NoPort;_vantrel._tcp;local;p.local;127.0.0.1;port;",
      "=;lo;IPv4;Short;_vantrel._tcp;local;s.local;127.0.0.1",
      "=;lo;IPv4;NoHost;_vantrel._tcp;local;.;127.0.0.1;57852;", "",
      "  =;lo;IPv4;Kept;_vantrel._tcp;local;k.local;;57852;  "},
     {{"Kept", "k.local", 57852, std::nullopt}}},
};

class AvahiBrowseTest : public ::testing::TestWithParam<AvahiBrowseCase> {};

TEST_P(AvahiBrowseTest, ReadsResolvedServices) {
  std::string output;
  for (const auto& line : GetParam().lines) output += line + "\n";
  EXPECT_EQ(parseAvahiBrowseOutput(output), GetParam().endpoints);
}

INSTANTIATE_TEST_SUITE_P(Lines, AvahiBrowseTest, ::testing::ValuesIn(kAvahiBrowseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AvahiBrowseTest, DecodesEscapesPerByte) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\\032b", "a b"},
      {"a\\\\b\\.c", "a\\b.c"},
      {"caf\\195\\169", "caf\xC3\xA9"},
      {"end\\", "end\\"},
      {"\\03", "03"},
      // Bytes that make no UTF-8, or no byte at all: the name as printed.
      {"bad\\195", "bad\\195"},
      {"big\\256", "big\\256"},
  };
  for (const auto& [printed, decoded] : cases) EXPECT_EQ(decodeAvahiEscapes(printed), decoded) << printed;
}

// A program named avahi-browse is run in its parsable, resolving,
// terminate-after-dump mode and read that way.
TEST(AvahiBrowseTest, RunsAProgramNamedAvahiBrowseThatWay) {
  TemporaryFolder folder;
  const auto program = folder / "avahi-browse";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\necho \"$*\" > '" << (folder / "arguments").string() << "'\n"
           << "echo '=;lo;IPv4;Den;_vantrel._tcp;local;den.local;127.0.0.1;57852;'\n";
  }
  chmod(program.c_str(), 0700);
  IoRuntime exits(1, "test-exits");
  exits.start();
  auto endpoints = runAsync(dnsSdBonjourEndpoints(exits.context(), program.string(), 4.0));
  EXPECT_EQ(endpoints, (std::vector<VantrelBonjourEndpoint>{{"Den", "den.local", 57852, "127.0.0.1"}}));
  std::ifstream arguments(folder / "arguments");
  std::string line;
  std::getline(arguments, line);
  EXPECT_EQ(line, "-p -r -t _vantrel._tcp");
}

TEST(HostURLTest, NamesFromTheNetworkBecomeURLsOnlyWhenTheyAreHostNames) {
  struct Case {
    const char* host;
    int port;
    std::optional<std::string> url;
  } cases[] = {
      {"office-mac.local.", 57852, "http://office-mac.local:57852"},
      {"192.168.1.20", 57852, "http://192.168.1.20:57852"},
      {"fe80::1", 80, "http://[fe80::1]:80"},
      {"evil.local/path?x=", 80, std::nullopt},
      {"user@host", 80, std::nullopt},
      {"host name", 80, std::nullopt},
      {"-bad-.local", 80, std::nullopt},
      {"ok.local", 0, std::nullopt},
      {"ok.local", 70000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(localHTTPURL(c.host, c.port), c.url) << c.host;
}

TEST(DiscoveryRecordsTest, TXTEndpointsAndHostNames) {
  using Browser = LocalNetworkDeviceBrowser;
  using TXT = std::map<std::string, std::optional<std::string>>;
  const std::vector<std::string> both{"fe80::2", "192.168.1.20"};
  auto endpoint = Browser::localAuthorizationV2Endpoint(
      TXT{{"authorizationVersion", "2"}, {"authorizationPort", "57952"}, {"authorizationMode", "preferV2"}}, "m.local",
      both, 57852);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->url, "http://192.168.1.20:57952");
  EXPECT_EQ(endpoint->mode, VantrelLocalAuthorizationRolloutMode::preferV2);
  const TXT refused[] = {
      TXT{{"authorizationVersion", "2"}, {"authorizationMode", "disabled"}},
      TXT{{"authorizationVersion", "2"}, {"authorizationMode", "PreferV2"}},
      TXT{{"authorizationVersion", "3"}, {"authorizationMode", "preferV2"}},
      TXT{{"authorizationVersion", "2"}, {"authorizationMode", "preferV2"}, {"authorizationPort", "0"}},
      TXT{{"authorizationVersion", "2"}, {"authorizationMode", "preferV2"}, {"authorizationPort", "70000"}},
      TXT{{"authorizationVersion", "2"}},
  };
  for (const auto& txt : refused) EXPECT_FALSE(Browser::localAuthorizationV2Endpoint(txt, "m.local", both, 57852));
  auto withoutPort = Browser::localAuthorizationV2Endpoint(
      TXT{{"authorizationVersion", "2"}, {"authorizationMode", "requireV2"}}, "m.local", {"fe80::1"}, 57852);
  ASSERT_TRUE(withoutPort);
  EXPECT_EQ(withoutPort->url, "http://[fe80::1]:57852");
  EXPECT_EQ(Browser::resolvedHostName("  Office-Mac.local.\n", "x"), "Office-Mac.local");
  EXPECT_EQ(Browser::resolvedHostName("", "Office Mac"), "Office-Mac.local");

  EXPECT_TRUE(sameLocalAuthorizationOrigin("http://Mac.Local.:57952/", "http://mac.local:57952"));
  EXPECT_FALSE(sameLocalAuthorizationOrigin("http://mac.local/", "http://mac.local:80"));
  EXPECT_FALSE(sameLocalAuthorizationOrigin("https://mac.local:57952", "https://mac.local:57952"));
  EXPECT_FALSE(sameLocalAuthorizationOrigin("http://user@mac.local:57952", "http://mac.local:57952"));

  EnvironmentLookup none = environmentFrom({});
  Device d;
  d.hostname = "Office-Mac.local.";
  EXPECT_EQ(bonjourLocalHostName(d, none), "Office-Mac.local");
  d.hostname = "office-mac.tail1234.ts.net";
  EXPECT_EQ(bonjourLocalHostName(d, none), "office-mac.local");
  d.hostname = "mac.corp.example";
  EXPECT_EQ(bonjourLocalHostName(d, none), std::nullopt);
  d.hostname = "Office-Mac";
  EXPECT_EQ(bonjourLocalHostName(d, none), "Office-Mac.local");
}

TEST(RouteAddressTest, OnlyPlainHTTPSAddressesAreSaved) {
  struct Case {
    const char* text;
    std::optional<std::string> url;
    std::optional<VantrelRouteError::Kind> error;
  } cases[] = {
      {"HTTPS://Mac.example.ts.net/", "https://Mac.example.ts.net", std::nullopt},
      {" https://mac.example.ts.net:8443/agent ", "https://mac.example.ts.net:8443/agent", std::nullopt},
      {"http://mac.local:57852", std::nullopt, VantrelRouteError::Kind::directInternetRequiresHTTPS},
      {"https://mac.example.ts.net/?x=1", std::nullopt, VantrelRouteError::Kind::invalidDirectInternetURL},
      {"https://mac.example.ts.net/#top", std::nullopt, VantrelRouteError::Kind::invalidDirectInternetURL},
      {"https://me@mac.example.ts.net", std::nullopt, VantrelRouteError::Kind::invalidDirectInternetURL},
      {"   ", std::nullopt, VantrelRouteError::Kind::invalidDirectInternetURL},
  };
  for (const auto& c : cases) {
    auto url = VantrelAppModel::normalizedPrivateRouteURL(c.text);
    if (c.url) {
      ASSERT_TRUE(url) << c.text;
      EXPECT_EQ(*url, *c.url);
    } else {
      ASSERT_FALSE(url) << c.text;
      EXPECT_EQ(url.error().as<VantrelRouteError>()->kind(), *c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace vantrel::test
