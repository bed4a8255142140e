#pragma once
// The support card for the model's last message: whether it shows at all
// (the support-message filter), its diagnostic, the fix steps as numbered
// lines, the copy button's label and the prepared support mail.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/routes/SupportDiagnostic.h"
#include "core/model/Devices.h"

namespace vantrel {

// A message the card is for: the filter lets it through and it reports a
// fault, not a success or something under way.
bool isSupportCardMessage(const std::optional<std::string>& lastMessage);
// The plain status line for a success or progress report; absent for a
// fault (the card shows it) and for what the filter turns away.
std::optional<std::string> statusLineFor(const std::optional<std::string>& lastMessage);

// Absent when there is no message or it is no fault for the card.
std::optional<VantrelSupportDiagnostic> supportDiagnosticFor(const std::optional<std::string>& lastMessage,
                                                             const std::optional<Device>& device,
                                                             std::string_view routeLabel,
                                                             std::string_view controllerVersion,
                                                             std::chrono::system_clock::time_point capturedAt);

inline constexpr std::string_view kSupportCardPrivacyNote =
    "Copy and contact actions include route metadata and this error message only. They do not include controller "
    "tokens, pairing codes, clipboard contents, request bodies, or screen contents.";

struct SupportCardPresentation {
  std::string code;
  std::string summary;
  // "1. …", "2. …"; empty: no fix block and no help link.
  std::vector<std::string> steps;
  std::string helpURL;
  std::string fullMessage;
  std::string copyText;
  std::string copyLabel;
  std::string copyIcon;
  // Absent: the contact button does nothing.
  std::optional<std::string> mailURL;
};

SupportCardPresentation presentSupportCard(const VantrelSupportDiagnostic& diagnostic, bool copied,
                                           std::string_view supportMailAddress);

// The card's "copied" flag: set by a copy, cleared whenever the message
// changes, so a new message shows an un-copied card.
class SupportCardCopiedFlag {
 public:
  // True when this cleared the flag.
  bool messageIs(const std::optional<std::string>& message);
  void copied() { copied_ = true; }
  bool value() const { return copied_; }

 private:
  std::optional<std::string> message_;
  bool seen_ = false;
  bool copied_ = false;
};

}  // namespace vantrel
