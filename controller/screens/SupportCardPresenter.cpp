#include "controller/screens/SupportCardPresenter.h"

#include "core/util/Text.h"

namespace vantrel {

bool isSupportCardMessage(const std::optional<std::string>& lastMessage) {
  return lastMessage && normalizedSessionStatusPhrase(*lastMessage) && !isStatusReportMessage(*lastMessage);
}

std::optional<std::string> statusLineFor(const std::optional<std::string>& lastMessage) {
  if (!lastMessage || !normalizedSessionStatusPhrase(*lastMessage) || !isStatusReportMessage(*lastMessage)) {
    return std::nullopt;
  }
  return std::string(trimmedWhitespaceAndNewlines(*lastMessage));
}

std::optional<VantrelSupportDiagnostic> supportDiagnosticFor(const std::optional<std::string>& lastMessage,
                                                             const std::optional<Device>& device,
                                                             std::string_view routeLabel,
                                                             std::string_view controllerVersion,
                                                             std::chrono::system_clock::time_point capturedAt) {
  if (!isSupportCardMessage(lastMessage)) return std::nullopt;
  return VantrelSupportDiagnostic::make(*lastMessage, device, routeLabel, controllerVersion, capturedAt);
}

SupportCardPresentation presentSupportCard(const VantrelSupportDiagnostic& diagnostic, bool copied,
                                           std::string_view supportMailAddress) {
  SupportCardPresentation out;
  out.code = diagnostic.code;
  out.summary = diagnostic.summary;
  for (std::size_t i = 0; i < diagnostic.recoverySteps.size(); ++i) {
    out.steps.push_back(std::to_string(i + 1) + ". " + diagnostic.recoverySteps[i]);
  }
  out.helpURL = diagnostic.helpURLString;
  out.fullMessage = diagnostic.fullMessage;
  out.copyText = diagnostic.copyText;
  out.copyLabel = copied ? "Copied" : "Copy";
  out.copyIcon = copied ? "checkmark" : "doc.on.doc";
  out.mailURL = diagnostic.supportMailURL(supportMailAddress);
  return out;
}

bool SupportCardCopiedFlag::messageIs(const std::optional<std::string>& message) {
  // The message present when the card first shows is no change.
  if (seen_ && message == message_) return false;
  const bool changed = seen_;
  seen_ = true;
  message_ = message;
  if (!changed || !copied_) return false;
  copied_ = false;
  return true;
}

}  // namespace vantrel
