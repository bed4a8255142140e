#pragma once
// The strict JSON layer every record is coded through.
//
// Readers are checked: a required key that is missing, null or of another type
// fails the whole record with the coding path; optional keys read missing and
// null as absent and are never written when absent; unknown keys are ignored.
// Integers accept 12.0 but not 12.5, "12" or true, and never pass through a
// double. NaN/Inf are refused on writing, nesting deeper than 512 on reading.
//
// A lenient reader (the object form command payloads and results carry)
// keeps what it can: an optional member that does not read is absent, list
// elements and map members that do not read are left out, and a required
// member that does not read still fails its record.
//
// Only the forward declarations of nlohmann/json are pulled in here; the
// parser and writer live in Json.cpp.

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/util/Result.h"

namespace vantrel::json {

using Value = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 512;

// 2^53 - 1: every integer up to it is exact in a double.
inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

enum class Policy { strict, lenient };

class DecodingError : public std::exception {
 public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
  DecodingError(Kind kind, std::string path, std::string message);
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  // The message without the path, e.g. "Signal sequence must be ...".
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return full_.c_str(); }

 private:
  Kind kind_;
  std::string path_;
  std::string message_;
  std::string full_;
};

class EncodingError : public std::exception {
 public:
  EncodingError(std::string path, std::string message);
  // An invalid-value error that keeps the integer it refused.
  EncodingError(std::string path, std::string message, std::int64_t invalidInteger);
  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }
  const std::optional<std::int64_t>& invalidInteger() const { return invalidInteger_; }
  const char* what() const noexcept override { return full_.c_str(); }

 private:
  std::string path_;
  std::string message_;
  std::optional<std::int64_t> invalidInteger_;
  std::string full_;
};

class ObjectReader;

// One JSON value at a coding path.
class ValueReader {
 public:
  ValueReader(const Value& value, std::string path, Policy policy = Policy::strict)
      : value_(&value), path_(std::move(path)), policy_(policy) {}

  const std::string& path() const { return path_; }
  bool lenient() const { return policy_ == Policy::lenient; }

  // How the value is written: integers without fraction or exponent are
  // signed or unsigned as they were parsed (a non-negative one is unsigned).
  enum class Kind { null, boolean, signedInteger, unsignedInteger, fraction, string, array, object };
  Kind kind() const;

  bool isNull() const;
  bool isObject() const;
  bool isArray() const;
  bool isString() const;
  bool isBool() const;
  bool isNumber() const;
  bool isInteger() const;  // written without fraction or exponent

  // The value's compact text.
  std::string dump() const;

  // The text as it sits in the document: valid while the document is.
  const std::string& string() const;
  bool boolean() const;
  // A lenient reader takes an integer written with a fraction or exponent
  // only where a double holds it exactly (at most 2^53 - 1 in magnitude).
  std::int64_t int64() const;
  std::uint64_t uint64() const;
  std::int32_t int32() const;
  double number() const;  // any finite JSON number
  ObjectReader object() const;
  std::vector<ValueReader> array() const;

  [[noreturn]] void fail(DecodingError::Kind kind, const std::string& message) const;
  [[noreturn]] void corrupted(const std::string& message) const { fail(DecodingError::Kind::dataCorrupted, message); }

 private:
  friend class ValueWriter;
  bool exactEnough(double d) const;
  const Value* value_;
  std::string path_;
  Policy policy_;
};

template <class T, class = void>
struct Decoder;  // specialise, or give T a static fromJSON(const ObjectReader&)

template <class T>
T decodeValue(const ValueReader& reader) {
  return Decoder<T>::decode(reader);
}

// Absent when a lenient reader cannot read the value; a strict one fails.
template <class T>
std::optional<T> decodeIfReadable(const ValueReader& reader) {
  if (!reader.lenient()) return decodeValue<T>(reader);
  try {
    return decodeValue<T>(reader);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

class ObjectReader {
 public:
  ObjectReader(const Value& value, std::string path, Policy policy = Policy::strict);  // fails unless an object

  const std::string& path() const { return path_; }
  bool lenient() const { return policy_ == Policy::lenient; }
  bool contains(std::string_view key) const;  // present and not null

  // Required: missing → keyNotFound, null → valueNotFound.
  ValueReader at(std::string_view key) const;
  // Missing or null → absent.
  std::optional<ValueReader> find(std::string_view key) const;
  // Present key, null included (for maps whose values may be null).
  ValueReader member(std::string_view key) const;
  // Present key, null included; absent when missing.
  std::optional<ValueReader> lookup(std::string_view key) const;

  template <class T>
  T required(std::string_view key) const {
    return decodeValue<T>(at(key));
  }
  // Missing or null: absent; a lenient reader also reads a member that does
  // not read as absent.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    auto found = find(key);
    if (!found) return std::nullopt;
    return decodeIfReadable<T>(*found);
  }
  // Required of a strict reader, optional to a lenient one: the member a
  // lenient reader puts a default in for.
  template <class T>
  std::optional<T> expected(std::string_view key) const {
    if (lenient()) return optional<T>(key);
    return required<T>(key);
  }

  // Fails the record being read (dataCorrupted at this object's path).
  [[noreturn]] void corrupted(const std::string& message) const;

  std::vector<std::string> keys() const;
  // Every member in order, null ones included.
  std::vector<std::pair<std::string, ValueReader>> members() const;

 private:
  const Value* value_;
  std::string path_;
  Policy policy_;
};

// ---- writing ----

class ObjectWriter;
class ArrayWriter;

class ValueWriter {
 public:
  ValueWriter(Value& value, std::string path) : value_(&value), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  void setNull() const;
  void setString(std::string_view text) const;
  void setBool(bool flag) const;
  void setInt(std::int64_t number) const;
  void setUInt(std::uint64_t number) const;
  void setDouble(double number) const;  // refuses NaN and infinities
  ObjectWriter setObject() const;
  ArrayWriter setArray() const;
  // The value `source` reads, as it stands: a document carried inside another.
  void setCopy(const ValueReader& source) const;
  // The object already here, to change some of its members in place; the
  // others keep their values and order. Fails unless an object.
  ObjectWriter editObject() const;

  [[noreturn]] void fail(const std::string& message) const;

 private:
  Value* value_;
  std::string path_;
};

template <class T, class = void>
struct Encoder;  // specialise, or give T a member toJSON(ObjectWriter&) const

template <class T>
void encodeValue(const ValueWriter& writer, const T& value) {
  Encoder<T>::encode(writer, value);
}

class ObjectWriter {
 public:
  ObjectWriter(Value& value, std::string path) : value_(&value), path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  ValueWriter field(std::string_view key) const;

  template <class T>
  void put(std::string_view key, const T& value) const {
    encodeValue(field(key), value);
  }
  // Absent optionals are left out, never written as null.
  template <class T>
  void put(std::string_view key, const std::optional<T>& value) const {
    if (value) encodeValue(field(key), *value);
  }
  void put(std::string_view key, const char* text) const { field(key).setString(text); }

 private:
  Value* value_;
  std::string path_;
};

class ArrayWriter {
 public:
  ArrayWriter(Value& value, std::string path) : value_(&value), path_(std::move(path)) {}
  ValueWriter append() const;

 private:
  Value* value_;
  std::string path_;
};

// ---- documents ----

// The most elements a reader keeps of the arrays at a path: object members
// by key and the elements of an array by "[]", from the root
// ("snapshot.windows", "command.result.projects[].sessions"). A sender
// chooses how much it sends; the elements past the count are still checked
// as JSON but dropped before anything is built of them, so a reply of
// hundreds of thousands of records costs one quick pass over its text.
struct ArrayLimit {
  std::string_view path;
  std::size_t count;
};
using ArrayLimits = std::span<const ArrayLimit>;

// How a document is written out: compact by default; files a person may
// read are indented, some with their keys sorted at every level.
struct TextLayout {
  int indent = -1;  // below 0: compact
  bool sortedKeys = false;
};

class Document {
 public:
  // Parses one JSON text; refuses bad syntax, invalid UTF-8, numbers that
  // overflow a double and nesting deeper than kMaxDepth.
  static Document parse(std::string_view text, ArrayLimits limits = {});
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();
  ValueReader root(Policy policy = Policy::strict) const;
  ValueWriter writableRoot();
  // Compact text; fails (EncodingError) on text that is not valid UTF-8.
  std::string dump() const;
  std::string dump(const TextLayout& layout) const;

 private:
  std::unique_ptr<Value> value_;
};

// Document::parse as a result, for a caller that decides what a text that
// is not JSON means; the message is ours and quotes none of the text.
Result<Document, DecodingError> parse(std::string_view text, ArrayLimits limits = {});

// Nesting depth of a JSON text, counted over brackets outside strings.
int nestingDepth(std::string_view text);

// The top-level keys of an object text in the order written, repeats
// included: what a parse hides. Absent when the text is not JSON, nests
// deeper than kMaxDepth or is not an object.
std::optional<std::vector<std::string>> topLevelKeys(std::string_view text);

template <class T>
Result<T, DecodingError> decode(std::string_view text, Policy policy = Policy::strict, ArrayLimits limits = {}) {
  try {
    Document document = Document::parse(text, limits);
    return decodeValue<T>(document.root(policy));
  } catch (const DecodingError& error) {
    return Unexpected{error};
  }
}

template <class T>
Result<std::string, EncodingError> encode(const T& value, const TextLayout& layout = {}) {
  try {
    Document document;
    encodeValue(document.writableRoot(), value);
    return document.dump(layout);
  } catch (const EncodingError& error) {
    return Unexpected{error};
  }
}

// ---- built-in coders ----

template <class T>
struct Decoder<T, std::void_t<decltype(T::fromJSON(std::declval<const ObjectReader&>()))>> {
  static T decode(const ValueReader& reader) { return T::fromJSON(reader.object()); }
};
template <class T>
struct Encoder<T, std::void_t<decltype(std::declval<const T&>().toJSON(std::declval<const ObjectWriter&>()))>> {
  static void encode(const ValueWriter& writer, const T& value) { value.toJSON(writer.setObject()); }
};

template <>
struct Decoder<std::string> {
  static std::string decode(const ValueReader& r) { return r.string(); }
};
template <>
struct Decoder<bool> {
  static bool decode(const ValueReader& r) { return r.boolean(); }
};
template <>
struct Decoder<std::int64_t> {
  static std::int64_t decode(const ValueReader& r) { return r.int64(); }
};
template <>
struct Decoder<std::uint64_t> {
  static std::uint64_t decode(const ValueReader& r) { return r.uint64(); }
};
template <>
struct Decoder<std::int32_t> {
  static std::int32_t decode(const ValueReader& r) { return r.int32(); }
};
template <>
struct Decoder<double> {
  static double decode(const ValueReader& r) { return r.number(); }
};
template <class T>
struct Decoder<std::vector<T>> {
  static std::vector<T> decode(const ValueReader& r) {
    std::vector<T> out;
    for (const auto& element : r.array()) {
      if (auto decoded = decodeIfReadable<T>(element)) out.push_back(std::move(*decoded));
    }
    return out;
  }
};
template <class T>
struct Decoder<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const ValueReader& r) {
    std::map<std::string, T> out;
    ObjectReader object = r.object();
    for (const auto& key : object.keys()) {
      if (auto decoded = decodeIfReadable<T>(object.member(key))) out.emplace(key, std::move(*decoded));
    }
    return out;
  }
};

template <>
struct Encoder<std::string> {
  static void encode(const ValueWriter& w, const std::string& v) { w.setString(v); }
};
template <>
struct Encoder<bool> {
  static void encode(const ValueWriter& w, bool v) { w.setBool(v); }
};
template <>
struct Encoder<std::int64_t> {
  static void encode(const ValueWriter& w, std::int64_t v) { w.setInt(v); }
};
template <>
struct Encoder<std::uint64_t> {
  static void encode(const ValueWriter& w, std::uint64_t v) { w.setUInt(v); }
};
template <>
struct Encoder<std::int32_t> {
  static void encode(const ValueWriter& w, std::int32_t v) { w.setInt(v); }
};
template <>
struct Encoder<double> {
  static void encode(const ValueWriter& w, double v) { w.setDouble(v); }
};
template <class T>
struct Encoder<std::vector<T>> {
  static void encode(const ValueWriter& w, const std::vector<T>& v) {
    ArrayWriter array = w.setArray();
    for (const auto& element : v) encodeValue(array.append(), element);
  }
};
template <class T>
struct Encoder<std::map<std::string, T>> {
  static void encode(const ValueWriter& w, const std::map<std::string, T>& v) {
    ObjectWriter object = w.setObject();
    for (const auto& [key, element] : v) object.put(key, element);
  }
};

}  // namespace vantrel::json
