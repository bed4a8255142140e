#include "controller/screens/SymbolIcons.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantrel {
namespace {

// Sorted by symbol, for a binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 99> kIcons{{
    // A plain circle: the theme has no numbered ones.
    {"1.circle", "media-record"},
    {"2.circle", "media-record"},
    {"3.circle", "media-record"},
    {"antenna.radiowaves.left.and.right", "network-wireless"},
    {"arrow.clockwise", "view-refresh"},
    {"arrow.down", "go-down"},
    {"arrow.down.app", "software-update-available"},
    {"arrow.down.circle", "folder-download"},
    {"arrow.down.circle.fill", "software-update-available"},
    {"arrow.left", "go-previous"},
    {"arrow.right", "go-next"},
    {"arrow.triangle.2.circlepath", "view-refresh"},
    {"arrow.up", "go-up"},
    {"arrow.up.left.and.arrow.down.right", "view-fullscreen"},
    {"bolt.horizontal", "power-profile-performance"},
    {"calendar.badge.clock", "appointment-soon"},
    {"calendar.badge.plus", "appointment-new"},
    {"checklist", "view-list"},
    {"checkmark", "object-select"},
    {"checkmark.circle", "emblem-ok"},
    {"checkmark.circle.fill", "radio-checked"},
    {"checkmark.seal", "emblem-default"},
    {"checkmark.seal.fill", "emblem-default"},
    {"checkmark.shield", "security-high"},
    {"chevron.left", "go-previous"},
    {"chevron.right", "go-next"},
    {"chevron.up.chevron.down", "pan-down"},
    {"circle", "radio"},
    {"clock.badge.xmark", "appointment-missed"},
    {"cursorarrow.click", "input-mouse"},
    {"cursorarrow.click.2", "input-mouse"},
    {"desktopcomputer", "computer"},
    {"desktopcomputer.trianglebadge.exclamationmark", "computer-fail"},
    {"display", "video-display"},
    {"doc.on.clipboard", "edit-paste"},
    {"doc.on.doc", "edit-copy"},
    {"doc.plaintext", "text-x-generic"},
    {"doc.text", "text-x-generic"},
    {"dot.radiowaves.left.and.right", "network-transmit-receive"},
    {"envelope", "mail-unread"},
    {"exclamationmark.shield", "security-low"},
    {"exclamationmark.shield.fill", "security-low"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"externaldrive.badge.checkmark", "drive-harddisk"},
    {"film", "video-x-generic"},
    {"gamecontroller", "input-gaming"},
    {"gearshape", "preferences-system"},
    {"hand.point.up.left", "input-touchpad"},
    {"hand.raised", "action-unavailable"},
    {"hand.raised.slash", "process-stop"},
    {"hourglass", "process-working"},
    {"info.circle", "dialog-information"},
    {"info.circle.fill", "dialog-information"},
    {"iphone.gen3", "phone"},
    {"key", "dialog-password"},
    {"key.fill", "dialog-password"},
    {"keyboard", "input-keyboard"},
    {"lifepreserver", "help-browser"},
    {"list.bullet.rectangle", "view-list"},
    {"lock", "changes-prevent"},
    {"lock.iphone", "phone"},
    {"lock.shield", "security-high"},
    {"lock.slash", "changes-allow"},
    {"lock.trianglebadge.exclamationmark", "security-low"},
    {"magnifyingglass", "edit-find"},
    {"mic", "audio-input-microphone"},
    {"minus.magnifyingglass", "zoom-out"},
    {"network", "network-workgroup"},
    {"network.slash", "network-offline"},
    {"nosign", "action-unavailable"},
    {"person.crop.circle", "avatar-default"},
    {"person.crop.circle.badge.checkmark", "avatar-default"},
    {"person.crop.circle.badge.xmark", "system-log-out"},
    {"photo", "image-x-generic"},
    {"photo.badge.plus", "insert-image"},
    {"play.circle", "media-playback-start"},
    {"plus.circle", "list-add"},
    {"plus.magnifyingglass", "zoom-in"},
    {"point.3.connected.trianglepath.dotted", "network-vpn"},
    {"rectangle.2.swap", "view-dual"},
    {"rectangle.and.hand.point.up.left", "input-touchpad"},
    {"rectangle.inset.filled", "zoom-fit-best"},
    {"rectangle.on.rectangle.angled", "window-new"},
    {"shield", "security-medium"},
    {"shield.lefthalf.filled.badge.checkmark", "security-medium"},
    {"sparkles", "starred"},
    {"square.and.arrow.up", "document-send"},
    {"terminal", "utilities-terminal"},
    {"trash", "user-trash"},
    {"waveform", "audio-input-microphone"},
    {"wifi", "network-wireless"},
    {"wifi.exclamationmark", "network-wireless-no-route"},
    {"wifi.slash", "network-wireless-offline"},
    {"wrench.and.screwdriver", "applications-engineering"},
    {"xmark", "window-close"},
    {"xmark.circle", "dialog-error"},
    {"xmark.shield", "security-low"},
    {"xmark.shield.fill", "security-low"},
}};

}  // namespace

std::string_view themeIconName(std::string_view symbol) {
  static_assert(std::is_sorted(kIcons.begin(), kIcons.end()));
  auto found = std::lower_bound(kIcons.begin(), kIcons.end(), symbol,
                                [](const auto& entry, std::string_view name) { return entry.first < name; });
  if (found == kIcons.end() || found->first != symbol) return kMissingThemeIcon;
  return found->second;
}

}  // namespace vantrel
