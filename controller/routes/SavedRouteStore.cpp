#include "controller/routes/SavedRouteStore.h"

#include "core/encoding/Base64.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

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
  auto document = json::parse(text);
  if (!document || !document->root().isArray()) return std::nullopt;
  StoredRouteList list;
  for (const auto& element : document->root().array()) {
    try {
      list.routes.push_back(json::decodeValue<DirectInternetMac>(element));
    } catch (const json::DecodingError&) {
      // Kept as written, so a later release that reads it loses nothing.
      list.unreadable.push_back(element.dump());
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
    auto document = json::parse(raw);
    if (!document || !document->root().isObject()) continue;
    const json::ObjectReader entry = document->root().object();
    auto token = entry.find("tokenSecret");
    auto device = entry.find("device");
    auto kind = entry.find("routeKind");
    if (!token || !token->isString() || token->string().empty()) continue;
    if (!device || !device->isObject()) continue;
    auto deviceId = device->object().find("id");
    if (!deviceId || !deviceId->isString()) continue;
    std::string id = deviceId->string() + ":" + (kind && kind->isString() ? kind->string() : "direct-internet");
    secrets[id] = token->string();
    document->writableRoot().editObject().field("tokenSecret").setString("");
    raw = document->dump();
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
