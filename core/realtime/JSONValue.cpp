#include "core/realtime/JSONValue.h"

#include <cmath>
#include <nlohmann/json.hpp>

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
  const Value& raw = reader.raw();
  switch (raw.type()) {
    case Value::value_t::null: return JSONValue::null();
    case Value::value_t::boolean: return JSONValue::boolean(raw.get<bool>());
    case Value::value_t::number_integer: {
      auto n = raw.get<std::int64_t>();
      if (n < -kMaxSafeInteger || n > kMaxSafeInteger) reader.corrupted(kIntegerRange);
      return JSONValue::number(static_cast<double>(n));
    }
    case Value::value_t::number_unsigned: {
      auto u = raw.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(kMaxSafeInteger)) reader.corrupted(kIntegerRange);
      return JSONValue::number(static_cast<double>(u));
    }
    case Value::value_t::number_float: {
      double d = raw.get<double>();
      // An integral value that fits a 64-bit integer reads as an integer first.
      if (std::isfinite(d) && d == std::trunc(d) && d >= -kTwo63 && d < kTwo64) {
        if (std::fabs(d) > kMaxSafe) reader.corrupted(kIntegerRange);
        return JSONValue::number(d);
      }
      if (!std::isfinite(d) || std::fabs(d) > kMaxSafe) reader.corrupted(kNumberRange);
      return JSONValue::number(d);
    }
    case Value::value_t::string: return JSONValue::string(raw.get<std::string>());
    case Value::value_t::array: {
      JSONArray elements;
      elements.reserve(raw.size());
      for (const auto& element : reader.array()) elements.push_back(decode(element));
      return JSONValue::array(std::move(elements));
    }
    case Value::value_t::object: {
      JSONObject members;
      ObjectReader object = reader.object();
      for (const auto& key : object.keys()) {
        auto it = raw.find(key);
        members.insert_or_assign(key,
                                 decode(ValueReader(*it, reader.path().empty() ? key : reader.path() + "." + key)));
      }
      return JSONValue::object(std::move(members));
    }
    default: reader.fail(DecodingError::Kind::typeMismatch, "unsupported JSON value");
  }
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
