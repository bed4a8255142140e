#include "agent/host/AgentRuntimeStatus.h"

#include "core/util/Text.h"

#ifndef VANTREL_AGENT_VERSION
#define VANTREL_AGENT_VERSION "0.0.0"
#endif

namespace vantrel {

const AgentRuntimeStatus& AgentRuntimeStatus::initial() {
  static const AgentRuntimeStatus value{};
  return value;
}

std::string AgentError::description() const { return "Enrollment is " + closingStatus + ". Start pairing again."; }

std::string userFacingAPIErrorMessage(std::string_view message, bool cloudAgentEnabled) {
  if (!cloudAgentEnabled) return std::string(message);
  const std::string lowered = asciiLowercased(message);
  if (lowered.find("http 404") != std::string::npos && lowered.find("route endpoint") != std::string::npos) {
    return "Configured API route not found (HTTP 404). Local Network and Private Mesh are checked separately; "
           "verify control-plane deployment or DNS.";
  }
  for (std::string_view phrase : {"timed out", "failed to connect", "could not connect", "cannot connect"}) {
    if (lowered.find(phrase) != std::string::npos) {
      return "Configured API is unreachable. Local Network and Private Mesh are checked separately; verify the "
             "control-plane host or edge node.";
    }
  }
  return std::string(message);
}

namespace {

std::string trimmedStringOr(const JSONObject& info, std::string_view key, std::string_view fallback) {
  auto it = info.find(std::string(key));
  if (it == info.end() || !it->second.asString()) return std::string(fallback);
  std::string_view trimmed = trimmedWhitespaceAndNewlines(*it->second.asString());
  return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

}  // namespace

std::string agentVersion(const JSONObject& info) {
  return trimmedStringOr(info, "CFBundleShortVersionString", "0.0.0");
}

std::string agentBuild(const JSONObject& info) { return trimmedStringOr(info, "CFBundleVersion", "0"); }

const JSONObject& mainBundleInfo() {
  static const JSONObject info{
      {"CFBundleShortVersionString", JSONValue::string(VANTREL_AGENT_VERSION)},
      {"CFBundleVersion", JSONValue::string("1")},
  };
  return info;
}

std::string agentVersionLabel() { return "v" + agentVersion(mainBundleInfo()); }

}  // namespace vantrel
