#pragma once
// Records of commands and fallback screen frames. A command crosses the
// control plane only as an encrypted command, a frame only as a sealed image;
// the control plane stores and forwards both without reading them.
//
// Dates stay text exactly as received.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/realtime/InputCommandKind.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

// The sealing scheme of encrypted commands and sealed frames.
inline constexpr std::string_view kSessionSealingScheme = "p256-hkdf-sha256-aes-gcm";
// The plaintext inside an encrypted command.
inline constexpr std::string_view kCommandContentFormat = "vantrel-command-v1+json";
inline constexpr std::string_view kPlainFrameFormat = "jpeg";
inline constexpr std::string_view kSealedFrameFormat = "jpeg+a256gcm";
inline constexpr std::string_view kFrameContentFormat = "jpeg";

// Largest sealed command, and the standard base64 length of that many bytes.
inline constexpr std::int64_t kMaxEncryptedCommandByteLength = 2'000'000;
inline constexpr std::int64_t kMaxEncryptedCommandBase64Length = 2'666'668;

namespace commandStatus {
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kSucceeded = "succeeded";
inline constexpr std::string_view kFailed = "failed";
}  // namespace commandStatus

struct RemoteCommand {
  std::string id;
  std::string sessionId;
  std::string controllerId;
  std::string deviceId;
  std::string type;
  JSONObject payload;
  std::string status;
  std::optional<std::string> idempotencyKey;
  std::optional<JSONObject> result;
  std::string createdAt;
  std::optional<std::string> claimedAt;
  std::optional<std::string> completedAt;

  static RemoteCommand fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const RemoteCommand&, const RemoteCommand&) = default;
};

struct CommandResponse {
  RemoteCommand command;

  static CommandResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct CommandsResponse {
  std::vector<RemoteCommand> commands;

  static CommandsResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// The `payload` of an "encrypted_command". It travels as a plain JSON object;
// this is a typed view of it.
struct EncryptedCommandEnvelope {
  std::string encryption;
  std::string contentFormat;
  std::string senderPublicKey;  // unpadded base64url of the raw 64-byte key
  std::string commandBase64;    // standard base64, padded, of nonce ‖ ciphertext ‖ tag
  std::int64_t byteLength = 0;  // count of the sealed bytes

  // The envelope for sealed bytes already in base64 text.
  static EncryptedCommandEnvelope make(std::string senderPublicKey, std::string commandBase64, std::int64_t byteLength);

  // Each member as found: a text member only when it is a JSON string,
  // byteLength only when it is an exact whole number. Nothing is judged here:
  // the command executor checks the values and picks its own reason.
  struct Members {
    std::optional<std::string> encryption;
    std::optional<std::string> contentFormat;
    std::optional<std::string> senderPublicKey;
    std::optional<std::string> commandBase64;
    std::optional<std::int64_t> byteLength;
  };
  static Members readMembers(const JSONObject& payload);
  // All five members present with the right kinds; values unchecked.
  static std::optional<EncryptedCommandEnvelope> fromJSONObject(const JSONObject& payload);

  JSONObject toJSONObject() const;
  friend bool operator==(const EncryptedCommandEnvelope&, const EncryptedCommandEnvelope&) = default;
};

struct EnqueueCommandPayload {
  std::string type;
  JSONObject payload;
  std::optional<std::string> idempotencyKey;

  // An "encrypted_command" carrying the envelope under the given key.
  static EnqueueCommandPayload encrypted(const EncryptedCommandEnvelope& envelope, std::string idempotencyKey);

  static EnqueueCommandPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// Result is always written, even when empty.
struct CompleteCommandPayload {
  std::string status;
  JSONObject result;

  static CompleteCommandPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// The plaintext sealed inside an encrypted command.
struct VantrelPlainCommandEnvelope {
  std::string type;
  JSONObject payload;
  std::optional<std::string> sessionId;
  std::optional<std::string> commandId;
  std::optional<std::string> idempotencyKey;
  std::optional<std::string> sentAt;

  static VantrelPlainCommandEnvelope fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelPlainCommandEnvelope&, const VantrelPlainCommandEnvelope&) = default;
};

struct ScreenFrame {
  std::string id;
  std::string sessionId;
  std::string deviceId;
  std::string format;
  std::optional<std::string> contentFormat;
  std::optional<std::string> encryption;
  std::string imageBase64;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t displayWidth = 0;
  std::int64_t displayHeight = 0;
  std::int64_t byteLength = 0;
  std::string capturedAt;
  std::string receivedAt;

  static ScreenFrame fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const ScreenFrame&, const ScreenFrame&) = default;
};

struct ScreenFrameResponse {
  ScreenFrame frame;

  static ScreenFrameResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// A frame as the host uploads it; the control plane adds the ids and receivedAt.
struct ScreenFramePayload {
  std::string format;
  std::optional<std::string> contentFormat;
  std::optional<std::string> encryption;
  std::string imageBase64;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t displayWidth = 0;
  std::int64_t displayHeight = 0;
  std::int64_t byteLength = 0;
  std::string capturedAt;

  static ScreenFramePayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

}  // namespace vantrel
