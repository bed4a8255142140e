#pragma once
// The value that names which route a device-list row opens, and how the
// route kinds and host rows look: symbols, colours (by their names in the
// shared style), words and accessibility texts. Plain values: nothing here
// reads the model or starts work.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/routes/RouteRecords.h"
#include "core/model/Devices.h"

namespace vantrel {

// A Local Network Mac or a saved route; two targets are the same exactly
// when their ids are, whatever else their records hold.
class RouteSelectionTarget {
 public:
  static RouteSelectionTarget local(LocalNetworkMac mac) { return RouteSelectionTarget(std::move(mac)); }
  static RouteSelectionTarget direct(DirectInternetMac route) { return RouteSelectionTarget(std::move(route)); }

  // "local:" and the device id, or "direct:", the device id, ":" and the
  // route kind's raw value.
  std::string id() const;
  bool isLocal() const { return std::holds_alternative<LocalNetworkMac>(value_); }
  const LocalNetworkMac* localMac() const { return std::get_if<LocalNetworkMac>(&value_); }
  const DirectInternetMac* directMac() const { return std::get_if<DirectInternetMac>(&value_); }
  const Device& device() const;

  friend bool operator==(const RouteSelectionTarget& a, const RouteSelectionTarget& b) { return a.id() == b.id(); }

 private:
  explicit RouteSelectionTarget(std::variant<LocalNetworkMac, DirectInternetMac> value) : value_(std::move(value)) {}
  std::variant<LocalNetworkMac, DirectInternetMac> value_;
};

// Colours are the property names of the shared style ("accentGreen",
// "orange", "secondaryText"), so the views look them up by name.
struct RouteKindPresentation {
  std::string_view title;
  std::string_view detail;
  std::string_view systemImage;
  std::string_view colour;
  std::string_view subtitle;
};
RouteKindPresentation routeKindPresentation(ConnectionRouteKind kind);

struct DirectRouteKindPresentation {
  std::string_view title;
  std::string_view badge;
  std::string_view systemImage;
  std::string_view colour;
};
DirectRouteKindPresentation directRouteKindPresentation(DirectAccessRouteKind kind);

// A Local Network Mac's row.
struct LocalMacRow {
  std::string name;
  std::string detail;
  std::string systemImage;
  std::string colour;  // the symbol's and the status word's
  std::string statusWord;
  std::optional<std::string> updateLine;
  std::optional<std::string> permissionsLine;
  std::string accessibilityLabel;
};
// A local host's address as its row shows it: "name.local:port".
std::string localMacAddressText(const LocalNetworkMac& mac);
// `paired`: this controller holds the host's pairing code, which tells two
// hosts of one name apart by more than their ports.
LocalMacRow localMacRow(const LocalNetworkMac& mac, bool paired = false);

// A nearby Mac the account cannot vouch for.
struct HiddenMacRow {
  std::string name;
  std::string message;
  std::string accessibilityLabel;
};
HiddenMacRow hiddenMacRow(const LocalNetworkMac& mac);

// A saved route's row.
struct DirectMacRow {
  std::string name;
  std::string detail;  // one line
  bool detailIsWarning = false;
  std::string systemImage;
  std::string colour;  // the symbol's and the badge's
  std::string badge;
};
DirectMacRow directMacRow(const DirectInternetMac& route);

// A route group's header.
struct RouteGroupHeader {
  std::string title;
  std::string subtitle;
  std::string systemImage;
  std::string colour;
  std::string countText;
  std::string countColour;
  double capsuleOpacity = 0.06;
  std::string accessibilityLabel;
};
RouteGroupHeader routeGroupHeader(ConnectionRouteKind route, int deviceCount);

}  // namespace vantrel

template <>
struct std::hash<vantrel::RouteSelectionTarget> {
  std::size_t operator()(const vantrel::RouteSelectionTarget& target) const noexcept {
    return std::hash<std::string>{}(target.id());
  }
};
