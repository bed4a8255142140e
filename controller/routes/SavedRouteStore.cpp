#include "controller/routes/SavedRouteStore.h"

#include <nlohmann/json.hpp>

#include "core/encoding/Base64.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

std::optional<nlohmann::ordered_json> parseArray(std::string_view text) {
  if (json::nestingDepth(text) > json::kMaxDepth) return std::nullopt;
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  return value;
}

std::string base64Lines(std::string_view bytes) {
  const std::string encoded = base64EncodedString(Bytes(bytes.begin(), bytes.end()));
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += 64) {
    out += encoded.substr(i, 64);
    out += '\n';
  }
  return out;
}

}  // namespace

std::optional<StoredRouteList> decodeStoredRoutes(std::string_view text) {
  auto array = parseArray(text);
  if (!array) return std::nullopt;
  StoredRouteList list;
  for (const auto& element : *array) {
    std::string elementText = element.dump();
    auto route = json::decode<DirectInternetMac>(elementText);
    if (route) {
      list.routes.push_back(std::move(*route));
    } else {
      list.unreadable.push_back(std::move(elementText));
    }
  }
  return list;
}

std::string encodeStoredRoutes(const std::vector<DirectInternetMac>& routes,
                               const std::vector<std::string>& unreadable) {
  std::string out = "[";
  bool first = true;
  for (const auto& route : routes) {
    auto text = json::encode(route);
    if (!text) continue;
    if (!first) out += ",";
    out += *text;
    first = false;
  }
  for (const auto& raw : unreadable) {
    if (!first) out += ",";
    out += raw;
    first = false;
  }
  return out + "]";
}

std::optional<std::filesystem::path> routeFileURL(const EnvironmentLookup& environment) {
  auto value = environment("VANTREL_MAC_CONTROLLER_ROUTE_FILE");
  if (!value) return std::nullopt;
  std::string_view trimmed = trimmedWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::filesystem::path(std::string(trimmed));
}

std::optional<StoredRouteList> readRouteFile(const std::filesystem::path& file) {
  FileRead read = readWholeFile(file);
  if (read.outcome != FileRead::Outcome::read) return std::nullopt;
  if (auto list = decodeStoredRoutes(read.bytes)) return list;
  if (!isValidUTF8(read.bytes)) return std::nullopt;
  std::string joined;
  for (char c : read.bytes) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\v' && c != '\f') joined += c;
  }
  auto bytes = dataFromBase64(joined);
  if (!bytes) return std::nullopt;
  return decodeStoredRoutes(std::string(bytes->begin(), bytes->end()));
}

void saveDirectRoutes(std::string_view json, const std::filesystem::path& file) {
  if (file.has_parent_path() && !createPrivateDirectories(file.parent_path())) return;
  (void)writePrivateFileAtomically(file, base64Lines(json));
}

SavedRouteStore::SavedRouteStore(SettingsStore& defaults, TokenStore& tokens, EnvironmentLookup environment,
                                 std::string key)
    : defaults_(defaults), tokens_(tokens), environment_(std::move(environment)), key_(std::move(key)) {}

std::map<std::string, std::string> SavedRouteStore::loadSecrets() const {
  std::map<std::string, std::string> secrets;
  auto stored = tokens_.read(VantrelTokenKey::directRouteTokenSecrets);
  if (!stored || !*stored) return secrets;
  auto decoded = json::decode<std::map<std::string, std::string>>(**stored);
  if (decoded) secrets = std::move(*decoded);
  return secrets;
}

void SavedRouteStore::fillSecrets(std::vector<DirectInternetMac>& routes) const {
  const auto secrets = loadSecrets();
  for (auto& route : routes) {
    if (!route.tokenSecret.empty()) continue;
    if (auto it = secrets.find(route.id()); it != secrets.end()) route.tokenSecret = it->second;
  }
}

bool SavedRouteStore::storeSecrets(std::vector<DirectInternetMac>& routes, std::vector<std::string>& unreadable) {
  std::map<std::string, std::string> secrets;
  for (auto& route : routes) {
    if (!route.tokenSecret.empty()) secrets[route.id()] = route.tokenSecret;
    route.tokenSecret.clear();
  }
  // An entry this release cannot read may still carry a token in the clear.
  for (auto& raw : unreadable) {
    auto value = nlohmann::ordered_json::parse(raw, nullptr, false);
    if (value.is_discarded() || !value.is_object()) continue;
    auto token = value.find("tokenSecret");
    auto device = value.find("device");
    auto kind = value.find("routeKind");
    if (token == value.end() || !token->is_string() || token->get<std::string>().empty()) continue;
    if (device == value.end() || !device->is_object() || !device->contains("id") || !(*device)["id"].is_string())
      continue;
    std::string id = (*device)["id"].get<std::string>() + ":" +
                     (kind != value.end() && kind->is_string() ? kind->get<std::string>() : "direct-internet");
    secrets[id] = token->get<std::string>();
    *token = "";
    raw = value.dump();
  }
  auto text = json::encode(secrets);
  if (!text) return false;
  return tokens_.write(*text, VantrelTokenKey::directRouteTokenSecrets).ok();
}

std::optional<StoredRouteList> SavedRouteStore::load() {
  std::optional<StoredRouteList> list;
  if (auto stored = defaults_.getString(key_)) list = decodeStoredRoutes(*stored);
  if (!list) {
    if (auto file = routeFileURL(environment_)) {
      auto fromFile = readRouteFile(*file);
      if (fromFile && (!fromFile->routes.empty() || !fromFile->unreadable.empty())) list = std::move(fromFile);
    }
    if (!list) return std::nullopt;
    // Seed the defaults from the file, tokens moved out of the clear.
    save(list->routes, list->unreadable);
    fillSecrets(list->routes);
    return list;
  }
  bool clearTokens = false;
  for (const auto& route : list->routes) clearTokens = clearTokens || !route.tokenSecret.empty();
  for (const auto& raw : list->unreadable)
    clearTokens = clearTokens || raw.find("\"tokenSecret\":\"\"") == std::string::npos;
  fillSecrets(list->routes);
  if (clearTokens) save(list->routes, list->unreadable);
  return list;
}

void SavedRouteStore::save(const std::vector<DirectInternetMac>& routes, const std::vector<std::string>& unreadable) {
  std::vector<DirectInternetMac> stored = routes;
  std::vector<std::string> raw = unreadable;
  // Keep the previous tokens of routes this list no longer holds only
  // through the list itself: the map is rewritten whole.
  if (!storeSecrets(stored, raw)) return;  // never write a token in the clear
  const std::string text = encodeStoredRoutes(stored, raw);
  (void)defaults_.setString(key_, text);
  if (auto file = routeFileURL(environment_)) saveDirectRoutes(text, *file);
}

}  // namespace vantrel
