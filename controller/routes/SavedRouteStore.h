#pragma once
// The saved routes across launches: a JSON array in the user defaults and,
// when VANTREL_MAC_CONTROLLER_ROUTE_FILE names one, a route file (base64 of
// the same JSON in 64-character lines, mode 0600 from creation) that seeds
// the defaults once and mirrors every save.
//
// The route tokens never travel in the clear: both stores keep each route's
// "tokenSecret" empty, and the tokens live in the token store under the
// route's id. Clear tokens written by an older release, or brought in by a
// route file, move there on load. Entries this release cannot read (a route
// kind it does not know) are kept as they are and written back, never
// dropped by a save.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "controller/routes/RouteRecords.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"
#include "core/util/Environment.h"

namespace vantrel {

inline constexpr std::string_view kDirectInternetMacsDefaultsKey = "vantrel.directInternetMacs.v1";

struct StoredRouteList {
  std::vector<DirectInternetMac> routes;
  // Array elements that do not decode, as JSON text.
  std::vector<std::string> unreadable;
};

// An array of routes read element by element; absent when the text is not a
// JSON array at all.
std::optional<StoredRouteList> decodeStoredRoutes(std::string_view text);
std::string encodeStoredRoutes(const std::vector<DirectInternetMac>& routes,
                               const std::vector<std::string>& unreadable = {});

// The route file named by the environment (trimmed), or absent.
std::optional<std::filesystem::path> routeFileURL(const EnvironmentLookup& environment);
// The routes of a file holding the JSON array or base64 of it (any white space).
std::optional<StoredRouteList> readRouteFile(const std::filesystem::path& file);
// Writes the JSON as base64 lines of 64 characters, atomically and 0600
// from creation; failures are silent.
void saveDirectRoutes(std::string_view json, const std::filesystem::path& file);

class SavedRouteStore {
 public:
  // The stores must outlive this object.
  SavedRouteStore(SettingsStore& defaults, TokenStore& tokens, EnvironmentLookup environment,
                  std::string key = std::string(kDirectInternetMacsDefaultsKey));

  // The stored list with its tokens: the defaults' value, or (when the
  // defaults hold no readable list) the route file's routes, which are then
  // written to the defaults. Absent when neither holds a list.
  std::optional<StoredRouteList> load();
  // Writes the whole list (tokens to the token store, the rest to the
  // defaults and the route file). Failures are silent.
  void save(const std::vector<DirectInternetMac>& routes, const std::vector<std::string>& unreadable = {});

  const std::string& key() const { return key_; }

 private:
  std::map<std::string, std::string> loadSecrets() const;
  // Takes the tokens out of the routes into the token store.
  bool storeSecrets(std::vector<DirectInternetMac>& routes, std::vector<std::string>& unreadable);
  void fillSecrets(std::vector<DirectInternetMac>& routes) const;

  SettingsStore& defaults_;
  TokenStore& tokens_;
  EnvironmentLookup environment_;
  std::string key_;
};

}  // namespace vantrel
