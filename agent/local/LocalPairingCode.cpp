#include "agent/local/LocalPairingCode.h"

#include <cstdio>

#include "core/identity/Digest.h"

namespace vantrel {

std::string PairingCodeResetError::description() const {
  return "The new local pairing code could not be verified in secure storage.";
}

std::string LocalPairingCodeResetFailure::description() const {
  return std::visit([](const auto& e) { return e.description(); }, cause_);
}

std::string LocalPairingCodeResetFailure::statusText() const {
  return "Could not reset the local pairing code: " + description();
}

std::uint32_t LocalPairingCode::secureDraw() {
  // Rejection sampling keeps every code equally likely: 4200000000 is the
  // largest multiple of the code space that fits in 32 bits.
  constexpr std::uint64_t bound = (std::uint64_t{1} << 32) / codeSpace * codeSpace;
  for (;;) {
    const Bytes bytes = secureRandomBytes(4);
    const std::uint64_t value = (std::uint64_t{bytes[0]} << 24) | (std::uint64_t{bytes[1]} << 16) |
                                (std::uint64_t{bytes[2]} << 8) | std::uint64_t{bytes[3]};
    if (value < bound) return static_cast<std::uint32_t>(value % codeSpace);
  }
}

bool LocalPairingCode::isValid(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string LocalPairingCode::format(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08u", static_cast<unsigned>(value % codeSpace));
  return buffer;
}

Result<std::string, TokenStoreError> LocalPairingCode::loadOrCreate() const {
  auto stored = store_->read(VantrelTokenKey::localPairingCode);
  if (!stored) return Unexpected{stored.error()};
  if (*stored && isValid(**stored)) return **stored;
  std::string code = format(draw_());
  if (auto written = store_->write(code, VantrelTokenKey::localPairingCode); !written)
    return Unexpected{written.error()};
  return code;
}

Result<std::string, LocalPairingCodeLoadError> LocalPairingCode::loadOrCreate(std::int64_t protocolFloor) const {
  if (protocolFloor > 1) return Unexpected{LocalPairingCodeLoadError(VantrelLocalAuthorizationError::updateRequired)};
  auto code = loadOrCreate();
  if (!code) return Unexpected{LocalPairingCodeLoadError(code.error())};
  return std::move(code).value();
}

LocalPairingCodeResetOutcome LocalPairingCode::reset(const std::optional<std::string>& offered,
                                                     std::int64_t protocolFloor, LocalPairingLockout& lockout,
                                                     const std::function<void()>& onReplaced) const {
  using Kind = LocalPairingCodeResetOutcome::Kind;
  if (protocolFloor >= 2)
    return {Kind::droppedForUpdate, std::nullopt,
            std::string(errorDescription(VantrelLocalAuthorizationError::updateRequired))};
  auto replaced = replace(offered);
  if (!replaced) return {Kind::failed, offered, replaced.error().statusText()};
  lockout.reset();
  if (onReplaced) onReplaced();
  return {Kind::replaced, std::move(replaced).value(), std::nullopt};
}

Result<std::string, LocalPairingCodeResetFailure> LocalPairingCode::replace(
    const std::optional<std::string>& offered) const {
  std::optional<std::string> current = offered;
  if (!current) {
    auto stored = store_->read(VantrelTokenKey::localPairingCode);
    if (!stored) return Unexpected{LocalPairingCodeResetFailure(stored.error())};
    current = *stored;
  }
  const std::uint32_t n = draw_() % codeSpace;
  std::string code = format(n);
  if (current && *current == code) code = format((n + 1) % codeSpace);

  if (auto written = store_->write(code, VantrelTokenKey::localPairingCode); !written)
    return Unexpected{LocalPairingCodeResetFailure(written.error())};
  auto readBack = store_->read(VantrelTokenKey::localPairingCode);
  if (!readBack) return Unexpected{LocalPairingCodeResetFailure(readBack.error())};
  if (!*readBack || **readBack != code) return Unexpected{LocalPairingCodeResetFailure(PairingCodeResetError{})};
  return code;
}

}  // namespace vantrel
