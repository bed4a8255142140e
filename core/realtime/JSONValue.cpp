#include "core/realtime/JSONValue.h"

#include <cmath>

namespace vantrel {

JSONValue JSONValue::stringArray(const std::vector<std::string>& texts) {
  JSONArray elements;
  elements.reserve(texts.size());
  for (const auto& text : texts) elements.push_back(JSONValue::string(text));
  return JSONValue::array(std::move(elements));
}

std::optional<double> JSONValue::asNumber() const {
  if (const double* d = std::get_if<1>(&storage_)) return *d;
  return std::nullopt;
}

std::optional<bool> JSONValue::asBool() const {
  if (const bool* b = std::get_if<2>(&storage_)) return *b;
  return std::nullopt;
}

std::optional<std::int32_t> signalPayloadSDPMLineIndex(const JSONObject& payload) {
  auto it = payload.find("sdpMLineIndex");
  if (it == payload.end()) return 0;
  return integerValue<std::int32_t>(it->second, kSdpMLineIndexMin, kSdpMLineIndexMax);
}

std::int32_t signalPayloadSDPMLineIndexOrZero(const JSONObject& payload) {
  return signalPayloadSDPMLineIndex(payload).value_or(0);
}

Result<std::string, json::EncodingError> toJSONText(const JSONValue& value) { return json::encode(value); }

}  // namespace vantrel

namespace vantrel::json {

namespace {
constexpr const char* kIntegerRange = "JSON integer exceeds the exact safe-integer range";
constexpr const char* kNumberRange = "JSON number exceeds the exact safe-integer range";
constexpr double kMaxSafe = static_cast<double>(kMaxSafeInteger);
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
}  // namespace

JSONValue Decoder<JSONValue>::decode(const ValueReader& reader) {
  using Kind = ValueReader::Kind;
  switch (reader.kind()) {
    case Kind::null: return JSONValue::null();
    case Kind::boolean: return JSONValue::boolean(reader.boolean());
    case Kind::signedInteger: {
      auto n = reader.int64();
      if (n < -kMaxSafeInteger || n > kMaxSafeInteger) reader.corrupted(kIntegerRange);
      return JSONValue::number(static_cast<double>(n));
    }
    case Kind::unsignedInteger: {
      auto u = reader.uint64();
      if (u > static_cast<std::uint64_t>(kMaxSafeInteger)) reader.corrupted(kIntegerRange);
      return JSONValue::number(static_cast<double>(u));
    }
    case Kind::fraction: {
      double d = reader.number();
      // An integral value that fits a 64-bit integer reads as an integer first.
      if (std::isfinite(d) && d == std::trunc(d) && d >= -kTwo63 && d < kTwo64) {
        if (std::fabs(d) > kMaxSafe) reader.corrupted(kIntegerRange);
        return JSONValue::number(d);
      }
      if (!std::isfinite(d) || std::fabs(d) > kMaxSafe) reader.corrupted(kNumberRange);
      return JSONValue::number(d);
    }
    case Kind::string: return JSONValue::string(reader.string());
    case Kind::array: {
      const std::vector<ValueReader> elements = reader.array();
      JSONArray values;
      values.reserve(elements.size());
      for (const auto& element : elements) values.push_back(decode(element));
      return JSONValue::array(std::move(values));
    }
    case Kind::object: {
      JSONObject members;
      for (const auto& [key, member] : reader.object().members()) members.insert_or_assign(key, decode(member));
      return JSONValue::object(std::move(members));
    }
  }
  reader.fail(DecodingError::Kind::typeMismatch, "unsupported JSON value");
}

void Encoder<JSONValue>::encode(const ValueWriter& writer, const JSONValue& value) {
  const ValueWriter& w = writer;
  switch (value.kind()) {
    case JSONValue::Kind::string: w.setString(*value.asString()); break;
    case JSONValue::Kind::number: {
      double d = *value.asNumber();
      // Integral safe values are written without a fraction ("5", not "5.0").
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= kMaxSafe)
        w.setInt(static_cast<std::int64_t>(d));
      else
        w.setDouble(d);
      break;
    }
    case JSONValue::Kind::boolean: w.setBool(*value.asBool()); break;
    case JSONValue::Kind::object: {
      ObjectWriter object = w.setObject();
      for (const auto& [key, member] : *value.asObject()) object.put(key, member);
      break;
    }
    case JSONValue::Kind::array: {
      ArrayWriter array = w.setArray();
      for (const auto& element : *value.asArray()) encodeValue(array.append(), element);
      break;
    }
    case JSONValue::Kind::null: w.setNull(); break;
  }
}

}  // namespace vantrel::json
