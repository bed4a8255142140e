#include "core/model/Commands.h"

namespace vantrel {

RemoteCommand RemoteCommand::fromJSON(const json::ObjectReader& r) {
  return RemoteCommand{
      r.required<std::string>("id"),           r.required<std::string>("sessionId"),
      r.required<std::string>("controllerId"), r.required<std::string>("deviceId"),
      r.required<std::string>("type"),         r.required<JSONObject>("payload"),
      r.required<std::string>("status"),       r.optional<std::string>("idempotencyKey"),
      r.optional<JSONObject>("result"),        r.required<std::string>("createdAt"),
      r.optional<std::string>("claimedAt"),    r.optional<std::string>("completedAt"),
  };
}

void RemoteCommand::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("sessionId", sessionId);
  w.put("controllerId", controllerId);
  w.put("deviceId", deviceId);
  w.put("type", type);
  w.put("payload", payload);
  w.put("status", status);
  w.put("idempotencyKey", idempotencyKey);
  w.put("result", result);
  w.put("createdAt", createdAt);
  w.put("claimedAt", claimedAt);
  w.put("completedAt", completedAt);
}

CommandResponse CommandResponse::fromJSON(const json::ObjectReader& r) {
  return CommandResponse{r.required<RemoteCommand>("command")};
}

void CommandResponse::toJSON(const json::ObjectWriter& w) const { w.put("command", command); }

CommandsResponse CommandsResponse::fromJSON(const json::ObjectReader& r) {
  return CommandsResponse{r.required<std::vector<RemoteCommand>>("commands")};
}

void CommandsResponse::toJSON(const json::ObjectWriter& w) const { w.put("commands", commands); }

namespace {

std::optional<std::string> stringMember(const JSONObject& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (const std::string* text = it->second.asString()) return *text;
  return std::nullopt;
}

}  // namespace

EncryptedCommandEnvelope EncryptedCommandEnvelope::make(std::string senderPublicKey, std::string commandBase64,
                                                        std::int64_t byteLength) {
  return EncryptedCommandEnvelope{std::string(kSessionSealingScheme), std::string(kCommandContentFormat),
                                  std::move(senderPublicKey), std::move(commandBase64), byteLength};
}

EncryptedCommandEnvelope::Members EncryptedCommandEnvelope::readMembers(const JSONObject& payload) {
  Members members;
  members.encryption = stringMember(payload, "encryption");
  members.contentFormat = stringMember(payload, "contentFormat");
  members.senderPublicKey = stringMember(payload, "senderPublicKey");
  members.commandBase64 = stringMember(payload, "commandBase64");
  if (auto it = payload.find("byteLength"); it != payload.end())
    members.byteLength = exactIntFromJSONNumber(it->second);
  return members;
}

std::optional<EncryptedCommandEnvelope> EncryptedCommandEnvelope::fromJSONObject(const JSONObject& payload) {
  Members m = readMembers(payload);
  if (!m.encryption || !m.contentFormat || !m.senderPublicKey || !m.commandBase64 || !m.byteLength) return std::nullopt;
  return EncryptedCommandEnvelope{std::move(*m.encryption), std::move(*m.contentFormat), std::move(*m.senderPublicKey),
                                  std::move(*m.commandBase64), *m.byteLength};
}

JSONObject EncryptedCommandEnvelope::toJSONObject() const {
  return JSONObject{
      {"encryption", JSONValue::string(encryption)},
      {"contentFormat", JSONValue::string(contentFormat)},
      {"senderPublicKey", JSONValue::string(senderPublicKey)},
      {"commandBase64", JSONValue::string(commandBase64)},
      {"byteLength", JSONValue::number(static_cast<double>(byteLength))},
  };
}

EnqueueCommandPayload EnqueueCommandPayload::encrypted(const EncryptedCommandEnvelope& envelope,
                                                       std::string idempotencyKey) {
  return EnqueueCommandPayload{std::string(kEncryptedCommandType), envelope.toJSONObject(), std::move(idempotencyKey)};
}

EnqueueCommandPayload EnqueueCommandPayload::fromJSON(const json::ObjectReader& r) {
  return EnqueueCommandPayload{
      r.required<std::string>("type"),
      r.required<JSONObject>("payload"),
      r.optional<std::string>("idempotencyKey"),
  };
}

void EnqueueCommandPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("payload", payload);
  w.put("idempotencyKey", idempotencyKey);
}

CompleteCommandPayload CompleteCommandPayload::fromJSON(const json::ObjectReader& r) {
  return CompleteCommandPayload{r.required<std::string>("status"), r.required<JSONObject>("result")};
}

void CompleteCommandPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("status", status);
  w.put("result", result);
}

VantrelPlainCommandEnvelope VantrelPlainCommandEnvelope::fromJSON(const json::ObjectReader& r) {
  return VantrelPlainCommandEnvelope{
      r.required<std::string>("type"),           r.required<JSONObject>("payload"),
      r.optional<std::string>("sessionId"),      r.optional<std::string>("commandId"),
      r.optional<std::string>("idempotencyKey"), r.optional<std::string>("sentAt"),
  };
}

void VantrelPlainCommandEnvelope::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("payload", payload);
  w.put("sessionId", sessionId);
  w.put("commandId", commandId);
  w.put("idempotencyKey", idempotencyKey);
  w.put("sentAt", sentAt);
}

namespace {

// ScreenFrame is the uploaded payload plus the ids and receivedAt the control
// plane adds; both code the shared fields the same way, in table order.
template <class Frame>
void readFrameContent(const json::ObjectReader& r, Frame& f) {
  f.format = r.required<std::string>("format");
  f.contentFormat = r.optional<std::string>("contentFormat");
  f.encryption = r.optional<std::string>("encryption");
  f.imageBase64 = r.required<std::string>("imageBase64");
  f.width = r.required<std::int64_t>("width");
  f.height = r.required<std::int64_t>("height");
  f.displayWidth = r.required<std::int64_t>("displayWidth");
  f.displayHeight = r.required<std::int64_t>("displayHeight");
  f.byteLength = r.required<std::int64_t>("byteLength");
  f.capturedAt = r.required<std::string>("capturedAt");
}

template <class Frame>
void writeFrameContent(const json::ObjectWriter& w, const Frame& f) {
  w.put("format", f.format);
  w.put("contentFormat", f.contentFormat);
  w.put("encryption", f.encryption);
  w.put("imageBase64", f.imageBase64);
  w.put("width", f.width);
  w.put("height", f.height);
  w.put("displayWidth", f.displayWidth);
  w.put("displayHeight", f.displayHeight);
  w.put("byteLength", f.byteLength);
  w.put("capturedAt", f.capturedAt);
}

}  // namespace

ScreenFrame ScreenFrame::fromJSON(const json::ObjectReader& r) {
  ScreenFrame frame;
  frame.id = r.required<std::string>("id");
  frame.sessionId = r.required<std::string>("sessionId");
  frame.deviceId = r.required<std::string>("deviceId");
  readFrameContent(r, frame);
  frame.receivedAt = r.required<std::string>("receivedAt");
  return frame;
}

void ScreenFrame::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("sessionId", sessionId);
  w.put("deviceId", deviceId);
  writeFrameContent(w, *this);
  w.put("receivedAt", receivedAt);
}

ScreenFrameResponse ScreenFrameResponse::fromJSON(const json::ObjectReader& r) {
  return ScreenFrameResponse{r.required<ScreenFrame>("frame")};
}

void ScreenFrameResponse::toJSON(const json::ObjectWriter& w) const { w.put("frame", frame); }

ScreenFramePayload ScreenFramePayload::fromJSON(const json::ObjectReader& r) {
  ScreenFramePayload payload;
  readFrameContent(r, payload);
  return payload;
}

void ScreenFramePayload::toJSON(const json::ObjectWriter& w) const { writeFrameContent(w, *this); }

}  // namespace vantrel
