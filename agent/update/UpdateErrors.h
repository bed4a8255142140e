#pragma once
// The two errors of the update machinery. The durable-state code reports a
// condition found on one file or directory as a bounded-file error and a
// broken protocol as an install error (almost always "recovery required"
// with a fixed sentence). Both are thrown: a step's error passes through its
// callers unchanged unless a caller says how it maps it.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Both lock holders refuse with this when the lock file moves under them.
inline constexpr const char* kLockFileChanged = "The updater lock file changed while it was being observed.";

class MacAgentUpdateError : public std::exception {
 public:
  // The user-facing sentence.
  virtual std::string description() const = 0;
  const char* what() const noexcept override;

 protected:
  mutable std::string what_;
};

class MacAgentUpdateBoundedFileError final : public MacAgentUpdateError {
 public:
  enum class Kind { unreadable, notFound, unsafe, wrongOwner, tooLarge, changed };

  static MacAgentUpdateBoundedFileError unreadable(int errorNumber) { return {Kind::unreadable, errorNumber}; }
  static MacAgentUpdateBoundedFileError notFound() { return {Kind::notFound, 0}; }
  static MacAgentUpdateBoundedFileError unsafe() { return {Kind::unsafe, 0}; }
  static MacAgentUpdateBoundedFileError wrongOwner() { return {Kind::wrongOwner, 0}; }
  static MacAgentUpdateBoundedFileError tooLarge() { return {Kind::tooLarge, 0}; }
  static MacAgentUpdateBoundedFileError changed() { return {Kind::changed, 0}; }

  Kind kind() const { return kind_; }
  // Only meaningful for `unreadable`.
  int errorNumber() const { return errorNumber_; }
  std::string description() const override;
  bool operator==(const MacAgentUpdateBoundedFileError& other) const {
    return kind_ == other.kind_ && (kind_ != Kind::unreadable || errorNumber_ == other.errorNumber_);
  }

 private:
  MacAgentUpdateBoundedFileError(Kind kind, int errorNumber) : kind_(kind), errorNumber_(errorNumber) {}
  Kind kind_;
  int errorNumber_;
};

class MacAgentUpdateInstallError final : public MacAgentUpdateError {
 public:
  enum class Kind {
    invalidDownloadURL,
    insecureDownloadURL,
    invalidChecksum,
    missingChecksum,
    invalidRelease,
    downgradeOrReplay,
    invalidSize,
    sizeMismatch,
    unsafeURLChange,
    untrustedDownloadHost,
    invalidManifestMetadata,
    notNotarized,
    recoveryRequired,
    cleanupFailed,
    stagingFailed,
    updateInProgress,
  };

  static MacAgentUpdateInstallError invalidDownloadURL(std::string text) { return {Kind::invalidDownloadURL, text}; }
  static MacAgentUpdateInstallError insecureDownloadURL(std::string text) { return {Kind::insecureDownloadURL, text}; }
  static MacAgentUpdateInstallError invalidChecksum(std::string text) { return {Kind::invalidChecksum, text}; }
  static MacAgentUpdateInstallError missingChecksum() { return {Kind::missingChecksum, {}}; }
  static MacAgentUpdateInstallError invalidRelease(std::string version, std::string build) {
    return {Kind::invalidRelease, std::move(version), std::move(build)};
  }
  static MacAgentUpdateInstallError downgradeOrReplay(std::string offered, std::string installed) {
    return {Kind::downgradeOrReplay, std::move(offered), std::move(installed)};
  }
  static MacAgentUpdateInstallError invalidSize(std::int64_t size) { return {Kind::invalidSize, {}, {}, size}; }
  static MacAgentUpdateInstallError sizeMismatch(std::int64_t expected, std::int64_t actual) {
    return {Kind::sizeMismatch, {}, {}, expected, actual};
  }
  static MacAgentUpdateInstallError unsafeURLChange(std::string from, std::string to) {
    return {Kind::unsafeURLChange, std::move(from), std::move(to)};
  }
  static MacAgentUpdateInstallError untrustedDownloadHost(std::string host) {
    return {Kind::untrustedDownloadHost, std::move(host)};
  }
  static MacAgentUpdateInstallError invalidManifestMetadata() { return {Kind::invalidManifestMetadata, {}}; }
  static MacAgentUpdateInstallError notNotarized() { return {Kind::notNotarized, {}}; }
  static MacAgentUpdateInstallError recoveryRequired(std::string text) { return {Kind::recoveryRequired, text}; }
  static MacAgentUpdateInstallError cleanupFailed(std::string text) { return {Kind::cleanupFailed, text}; }
  static MacAgentUpdateInstallError stagingFailed(std::string text) { return {Kind::stagingFailed, text}; }
  static MacAgentUpdateInstallError updateInProgress() { return {Kind::updateInProgress, {}}; }

  Kind kind() const { return kind_; }
  // The first text payload (the recovery or cleanup sentence, the URL, ...).
  const std::string& text() const { return text_; }
  const std::string& secondText() const { return secondText_; }
  std::string description() const override;
  bool operator==(const MacAgentUpdateInstallError& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && secondText_ == other.secondText_ &&
           firstNumber_ == other.firstNumber_ && secondNumber_ == other.secondNumber_;
  }

 private:
  MacAgentUpdateInstallError(Kind kind, std::string text, std::string second = {}, std::int64_t a = 0,
                             std::int64_t b = 0)
      : kind_(kind), text_(std::move(text)), secondText_(std::move(second)), firstNumber_(a), secondNumber_(b) {}
  Kind kind_;
  std::string text_;
  std::string secondText_;
  std::int64_t firstNumber_;
  std::int64_t secondNumber_;
};

// A refusal whose description is exactly its sentence: a malformed helper
// request, an outcome that cannot be acknowledged.
class MacAgentUpdateRefusal final : public MacAgentUpdateError {
 public:
  explicit MacAgentUpdateRefusal(std::string sentence) : sentence_(std::move(sentence)) {}
  std::string description() const override { return sentence_; }

 private:
  std::string sentence_;
};

// "<sentence> (errno <n>)." for a failed system call; `sentence` has no
// final full stop.
std::string errnoMessage(std::string_view sentence, int errorNumber);

// Throws `recoveryRequired` with the sentence.
[[noreturn]] void throwRecoveryRequired(std::string sentence);
[[noreturn]] void throwRecoveryRequired(std::string_view sentence, int errorNumber);

// The description of any error that reaches a caller: ours, or what() of
// another exception.
std::string updateErrorDescription(const std::exception& error);

// True when every character is a hexadecimal digit, ASCII or fullwidth
// (U+FF10..U+FF19, U+FF21..U+FF26, U+FF41..U+FF46); true for "". Text that
// is not UTF-8 is not hexadecimal.
bool isHexadecimalString(std::string_view text);
// The number of characters when every one is a hexadecimal digit.
std::optional<std::size_t> hexadecimalDigitCount(std::string_view text);

// A manifest's SHA-256 field, trimmed and lower-cased; throws
// `missingChecksum` for an absent or blank one and `invalidChecksum` unless
// it is 64 hexadecimal digits.
std::string normalizedSHA256Checksum(const std::optional<std::string>& sha256);

}  // namespace vantrel
