#include "core/json/Json.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace vantrel::json {

namespace {

std::string joinPath(const std::string& base, std::string_view key) {
  if (base.empty()) return std::string(key);
  std::string out = base;
  out += '.';
  out += key;
  return out;
}

std::string indexPath(const std::string& base, std::size_t index) { return base + "[" + std::to_string(index) + "]"; }

const char* typeName(ValueReader::Kind kind) {
  switch (kind) {
    case ValueReader::Kind::null: return "null";
    case ValueReader::Kind::object: return "object";
    case ValueReader::Kind::array: return "array";
    case ValueReader::Kind::string: return "string";
    case ValueReader::Kind::boolean: return "bool";
    case ValueReader::Kind::signedInteger:
    case ValueReader::Kind::unsignedInteger: return "integer";
    case ValueReader::Kind::fraction: return "number";
  }
  return "value";
}

// 2^63 as a double: every double below it (and at least -2^63) fits int64.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Our words for a failed write: the library's text would reach replies.
std::string dumpFailure(const nlohmann::json::exception& error) {
  constexpr int kInvalidUTF8 = 316;
  if (error.id == kInvalidUTF8) return "cannot write JSON: a text is not valid UTF-8";
  return "cannot write JSON";
}

}  // namespace

DecodingError::DecodingError(Kind kind, std::string path, std::string message)
    : kind_(kind), path_(std::move(path)), message_(std::move(message)) {
  full_ = path_.empty() ? message_ : path_ + ": " + message_;
}

EncodingError::EncodingError(std::string path, std::string message)
    : path_(std::move(path)), message_(std::move(message)) {
  full_ = path_.empty() ? message_ : path_ + ": " + message_;
}

EncodingError::EncodingError(std::string path, std::string message, std::int64_t invalidInteger)
    : EncodingError(std::move(path), std::move(message)) {
  invalidInteger_ = invalidInteger;
}

// ---- ValueReader ----

bool ValueReader::isNull() const { return value_->is_null(); }
bool ValueReader::isObject() const { return value_->is_object(); }
bool ValueReader::isArray() const { return value_->is_array(); }
bool ValueReader::isString() const { return value_->is_string(); }
bool ValueReader::isBool() const { return value_->is_boolean(); }
bool ValueReader::isNumber() const { return value_->is_number(); }
bool ValueReader::isInteger() const { return value_->is_number_integer(); }

ValueReader::Kind ValueReader::kind() const {
  switch (value_->type()) {
    case Value::value_t::boolean: return Kind::boolean;
    case Value::value_t::number_integer: return Kind::signedInteger;
    case Value::value_t::number_unsigned: return Kind::unsignedInteger;
    case Value::value_t::number_float: return Kind::fraction;
    case Value::value_t::string: return Kind::string;
    case Value::value_t::array: return Kind::array;
    case Value::value_t::object: return Kind::object;
    default: return Kind::null;  // null; discarded values never leave the parser
  }
}

std::string ValueReader::dump() const {
  try {
    return value_->dump();
  } catch (const nlohmann::json::exception& error) {
    throw EncodingError(path_, dumpFailure(error));
  }
}

bool ValueReader::exactEnough(double d) const {
  return policy_ == Policy::strict || std::fabs(d) <= static_cast<double>(kMaxSafeInteger);
}

void ValueReader::fail(DecodingError::Kind kind, const std::string& message) const {
  throw DecodingError(kind, path_, message);
}

namespace {
[[noreturn]] void mismatch(const ValueReader& r, const char* expected) {
  if (r.isNull()) r.fail(DecodingError::Kind::valueNotFound, std::string("expected ") + expected + ", found null");
  r.fail(DecodingError::Kind::typeMismatch, std::string("expected ") + expected + ", found " + typeName(r.kind()));
}
}  // namespace

const std::string& ValueReader::string() const {
  if (!value_->is_string()) mismatch(*this, "string");
  return value_->get_ref<const std::string&>();
}

bool ValueReader::boolean() const {
  if (!value_->is_boolean()) mismatch(*this, "bool");
  return value_->get<bool>();
}

std::int64_t ValueReader::int64() const {
  switch (value_->type()) {
    case Value::value_t::number_integer: return value_->get<std::int64_t>();
    case Value::value_t::number_unsigned: {
      auto u = value_->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        corrupted("integer does not fit in 64 bits");
      return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: {
      double d = value_->get<double>();
      if (!std::isfinite(d) || d != std::trunc(d) || !exactEnough(d)) mismatch(*this, "integer");
      if (d < -kTwo63 || d >= kTwo63) corrupted("integer does not fit in 64 bits");
      return static_cast<std::int64_t>(d);
    }
    default: mismatch(*this, "integer");
  }
}

std::uint64_t ValueReader::uint64() const {
  switch (value_->type()) {
    case Value::value_t::number_unsigned: return value_->get<std::uint64_t>();
    case Value::value_t::number_integer: {
      auto i = value_->get<std::int64_t>();
      if (i < 0) corrupted("integer is negative");
      return static_cast<std::uint64_t>(i);
    }
    case Value::value_t::number_float: {
      double d = value_->get<double>();
      if (!std::isfinite(d) || d != std::trunc(d) || !exactEnough(d)) mismatch(*this, "integer");
      if (d < 0 || d >= kTwo64) corrupted("integer does not fit in 64 bits");
      return static_cast<std::uint64_t>(d);
    }
    default: mismatch(*this, "integer");
  }
}

std::int32_t ValueReader::int32() const {
  std::int64_t v = int64();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    corrupted("integer does not fit in 32 bits");
  return static_cast<std::int32_t>(v);
}

double ValueReader::number() const {
  if (!value_->is_number()) mismatch(*this, "number");
  return value_->get<double>();
}

ObjectReader ValueReader::object() const { return ObjectReader(*value_, path_, policy_); }

std::vector<ValueReader> ValueReader::array() const {
  if (!value_->is_array()) mismatch(*this, "array");
  std::vector<ValueReader> out;
  out.reserve(value_->size());
  std::size_t index = 0;
  for (const auto& element : *value_) out.emplace_back(element, indexPath(path_, index++), policy_);
  return out;
}

// ---- ObjectReader ----

ObjectReader::ObjectReader(const Value& value, std::string path, Policy policy)
    : value_(&value), path_(std::move(path)), policy_(policy) {
  if (!value.is_object()) mismatch(ValueReader(value, path_), "object");
}

void ObjectReader::corrupted(const std::string& message) const {
  throw DecodingError(DecodingError::Kind::dataCorrupted, path_, message);
}

bool ObjectReader::contains(std::string_view key) const {
  auto it = value_->find(key);
  return it != value_->end() && !it->is_null();
}

ValueReader ObjectReader::at(std::string_view key) const {
  auto it = value_->find(key);
  if (it == value_->end())
    throw DecodingError(DecodingError::Kind::keyNotFound, joinPath(path_, key), "required key is missing");
  ValueReader reader(*it, joinPath(path_, key), policy_);
  if (it->is_null()) reader.fail(DecodingError::Kind::valueNotFound, "required value is null");
  return reader;
}

ValueReader ObjectReader::member(std::string_view key) const {
  auto it = value_->find(key);
  if (it == value_->end())
    throw DecodingError(DecodingError::Kind::keyNotFound, joinPath(path_, key), "required key is missing");
  return ValueReader(*it, joinPath(path_, key), policy_);
}

std::optional<ValueReader> ObjectReader::lookup(std::string_view key) const {
  auto it = value_->find(key);
  if (it == value_->end()) return std::nullopt;
  return ValueReader(*it, joinPath(path_, key), policy_);
}

std::optional<ValueReader> ObjectReader::find(std::string_view key) const {
  auto it = value_->find(key);
  if (it == value_->end() || it->is_null()) return std::nullopt;
  return ValueReader(*it, joinPath(path_, key), policy_);
}

std::vector<std::string> ObjectReader::keys() const {
  std::vector<std::string> out;
  out.reserve(value_->size());
  for (auto it = value_->begin(); it != value_->end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<std::pair<std::string, ValueReader>> ObjectReader::members() const {
  std::vector<std::pair<std::string, ValueReader>> out;
  out.reserve(value_->size());
  for (auto it = value_->begin(); it != value_->end(); ++it)
    out.emplace_back(it.key(), ValueReader(it.value(), joinPath(path_, it.key()), policy_));
  return out;
}

// ---- writers ----

void ValueWriter::fail(const std::string& message) const { throw EncodingError(path_, message); }
void ValueWriter::setNull() const { *value_ = nullptr; }
void ValueWriter::setCopy(const ValueReader& source) const { *value_ = *source.value_; }
void ValueWriter::setString(std::string_view text) const { *value_ = std::string(text); }
void ValueWriter::setBool(bool flag) const { *value_ = flag; }
void ValueWriter::setInt(std::int64_t number) const { *value_ = number; }
void ValueWriter::setUInt(std::uint64_t number) const { *value_ = number; }
void ValueWriter::setDouble(double number) const {
  if (!std::isfinite(number)) fail("cannot write a non-finite number");
  *value_ = number;
}
ObjectWriter ValueWriter::setObject() const {
  *value_ = Value::object();
  return ObjectWriter(*value_, path_);
}
ObjectWriter ValueWriter::editObject() const {
  if (!value_->is_object()) fail("expected an object to change");
  return ObjectWriter(*value_, path_);
}
ArrayWriter ValueWriter::setArray() const {
  *value_ = Value::array();
  return ArrayWriter(*value_, path_);
}

ValueWriter ObjectWriter::field(std::string_view key) const {
  Value& slot = (*value_)[std::string(key)];
  return ValueWriter(slot, joinPath(path_, key));
}

ValueWriter ArrayWriter::append() const {
  std::size_t index = value_->size();
  value_->push_back(nullptr);
  return ValueWriter(value_->back(), indexPath(path_, index));
}

// ---- documents ----

int nestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return deepest;
}

namespace {

class TopLevelKeyReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> keys;
  bool rootIsObject = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& key) override {
    if (depth_ == 1) keys.push_back(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar() const { return depth_ > 0; }  // a bare scalar is no object
  bool open(bool object) {
    if (depth_ == 0) rootIsObject = object;
    return ++depth_ <= kMaxDepth;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

// One pass over a JSON text that checks it as a parser would and copies it
// without the array elements past their limits. Iterative, so deep input
// costs no stack; the text's nesting is already checked.
class ElementPruner {
 public:
  ElementPruner(std::string_view text, ArrayLimits limits) : text_(text), limits_(limits) {}

  // The text without the dropped elements; absent when nothing was dropped.
  std::optional<std::string> run() {
    Next next = Next::value;
    for (skipSpace(); pos_ < text_.size(); skipSpace()) {
      const char c = text_[pos_];
      switch (next) {
        case Next::valueOrEnd:
          if (c == ']') {
            next = close(true);
            continue;
          }
          [[fallthrough]];
        case Next::value:
          next = value(c) ? Next::commaOrEnd : (frames_.back().array ? Next::valueOrEnd : Next::keyOrEnd);
          if (next == Next::commaOrEnd && frames_.empty()) next = Next::end;
          continue;
        case Next::keyOrEnd:
          if (c == '}') {
            next = close(false);
            continue;
          }
          [[fallthrough]];
        case Next::key:
          if (c != '"') bad("expected a member name");
          string(dropping_ == 0 ? &frames_.back().key : nullptr);
          next = Next::colon;
          continue;
        case Next::colon:
          if (c != ':') bad("expected ':'");
          ++pos_;
          next = Next::value;
          continue;
        case Next::commaOrEnd:
          if (c == ',') {
            frames_.back().comma = pos_++;
            next = frames_.back().array ? Next::value : Next::key;
          } else if (c == ']' || c == '}') {
            next = close(c == ']');
          } else {
            bad("expected ',' or the end of the container");
          }
          continue;
        case Next::end: bad("unexpected text after the value");
      }
    }
    if (next != Next::end) bad("unexpected end of text");
    if (!cut_) return std::nullopt;
    kept_.append(text_.substr(copied_));
    return std::move(kept_);
  }

 private:
  enum class Next { value, valueOrEnd, key, keyOrEnd, colon, commaOrEnd, end };
  struct Frame {
    bool array = false;
    std::string key;  // an object's member being read
    std::size_t open = 0;
    std::size_t comma = 0;
    std::size_t elements = 0;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
  };

  [[noreturn]] void bad(const char* what) const {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "",
                        std::string("invalid JSON: ") + what + " at byte " + std::to_string(pos_));
  }

  void skipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }

  // Reads one value at `c`; false when it opened a container.
  bool value(char c) {
    if (!frames_.empty() && frames_.back().array) {
      Frame& array = frames_.back();
      if (dropping_ == 0 && array.elements == array.limit) {
        // Everything from here to the array's end is checked and dropped.
        kept_.append(text_.substr(copied_, (array.elements == 0 ? array.open + 1 : array.comma) - copied_));
        cut_ = true;
        dropping_ = frames_.size();
      }
      ++array.elements;
    }
    switch (c) {
      case '{':
      case '[': {
        Frame frame;
        frame.array = c == '[';
        frame.open = pos_++;
        if (frame.array && dropping_ == 0) frame.limit = limitHere();
        frames_.push_back(std::move(frame));
        return false;
      }
      case '"': string(nullptr); return true;
      case 't': literal("true"); return true;
      case 'f': literal("false"); return true;
      case 'n': literal("null"); return true;
      default: number(); return true;
    }
  }

  // Ends the container at pos_; what may follow it.
  Next close(bool array) {
    if (frames_.back().array != array) bad("mismatched bracket");
    if (dropping_ == frames_.size()) {
      copied_ = pos_;
      dropping_ = 0;
    }
    frames_.pop_back();
    ++pos_;
    return frames_.empty() ? Next::end : Next::commaOrEnd;
  }

  // The limit of an array opened where the frames stand.
  std::size_t limitHere() const {
    std::string path;
    for (const Frame& frame : frames_) {
      if (frame.array) {
        path += "[]";
      } else {
        if (!path.empty()) path += '.';
        path += frame.key;
      }
    }
    for (const ArrayLimit& limit : limits_) {
      if (limit.path == path) return limit.count;
    }
    return std::numeric_limits<std::size_t>::max();
  }

  void literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) bad("invalid literal");
    pos_ += word.size();
  }

  bool digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  void digits() {
    if (!digit()) bad("invalid number");
    while (digit()) ++pos_;
  }
  void number() {
    if (text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      digits();
    }
  }

  unsigned hex4() {
    if (pos_ + 4 > text_.size()) bad("invalid escape");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      code <<= 4;
      if (h >= '0' && h <= '9')
        code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        code |= static_cast<unsigned>(h - 'A' + 10);
      else
        bad("invalid escape");
    }
    return code;
  }

  // One UTF-8 sequence that starts with a byte of 0x80 or above.
  void utf8() {
    const auto byte = [&](std::size_t at) { return at < text_.size() ? static_cast<unsigned char>(text_[at]) : 0u; };
    const unsigned lead = byte(pos_);
    unsigned low = 0x80;
    unsigned high = 0xbf;
    std::size_t follow = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
      follow = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      follow = 2;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      follow = 3;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      bad("invalid UTF-8");
    }
    for (std::size_t i = 1; i <= follow; ++i) {
      const unsigned next = byte(pos_ + i);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) bad("invalid UTF-8");
    }
    pos_ += follow + 1;
  }

  // A string at pos_, its text decoded into `into` when given (a member
  // name: escapes in one are rare, and the parser's own reading decodes them).
  void string(std::string* into) {
    const std::size_t from = pos_++;
    bool escaped = false;
    for (;;) {
      if (pos_ >= text_.size()) bad("unterminated string");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c < 0x20) bad("control character in a string");
      if (c >= 0x80) {
        utf8();
        continue;
      }
      ++pos_;
      if (c != '\\') continue;
      escaped = true;
      const char e = pos_ < text_.size() ? text_[pos_] : '\0';
      ++pos_;
      if (e == 'u') {
        const unsigned code = hex4();
        if (code >= 0xdc00 && code <= 0xdfff) bad("invalid surrogate");
        if (code >= 0xd800 && code <= 0xdbff) {
          if (text_.substr(pos_, 2) != "\\u") bad("invalid surrogate");
          pos_ += 2;
          const unsigned second = hex4();
          if (second < 0xdc00 || second > 0xdfff) bad("invalid surrogate");
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        bad("invalid escape");
      }
    }
    ++pos_;
    if (!into) return;
    if (!escaped) {
      into->assign(text_.substr(from + 1, pos_ - from - 2));
    } else {
      *into = Value::parse(text_.substr(from, pos_ - from)).get<std::string>();
    }
  }

  std::string_view text_;
  ArrayLimits limits_;
  std::size_t pos_ = 0;
  std::vector<Frame> frames_;
  // While elements are dropped: the depth of the array they belong to.
  std::size_t dropping_ = 0;
  bool cut_ = false;
  std::size_t copied_ = 0;
  std::string kept_;
};

}  // namespace

std::optional<std::vector<std::string>> topLevelKeys(std::string_view text) {
  TopLevelKeyReader reader;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader) || !reader.rootIsObject) return std::nullopt;
  return std::move(reader.keys);
}

Document::Document() : value_(std::make_unique<Value>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string_view text, ArrayLimits limits) {
  // nlohmann recurses on copy, compare and dump: refuse deep input up front.
  if (nestingDepth(text) > kMaxDepth)
    throw DecodingError(DecodingError::Kind::dataCorrupted, "",
                        "JSON nesting is deeper than " + std::to_string(kMaxDepth));
  Document document;
  try {
    std::optional<std::string> kept;
    if (!limits.empty()) kept = ElementPruner(text, limits).run();
    if (kept) text = *kept;
    *document.value_ = Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    // The library's text quotes the bytes it read: outside text in a library's words.
    throw DecodingError(DecodingError::Kind::dataCorrupted, "", "invalid JSON at byte " + std::to_string(error.byte));
  } catch (const nlohmann::json::out_of_range&) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "", "invalid JSON: a number is out of range");
  } catch (const nlohmann::json::exception&) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "", "invalid JSON");
  }
  return document;
}

Result<Document, DecodingError> parse(std::string_view text, ArrayLimits limits) {
  try {
    return Document::parse(text, limits);
  } catch (const DecodingError& error) {
    return Unexpected{error};
  }
}

ValueReader Document::root(Policy policy) const { return ValueReader(*value_, "", policy); }
ValueWriter Document::writableRoot() { return ValueWriter(*value_, ""); }

std::string Document::dump() const { return dump(TextLayout{}); }

std::string Document::dump(const TextLayout& layout) const {
  try {
    // The plain json type keeps its members in a std::map: sorted by key.
    if (layout.sortedKeys) return nlohmann::json(*value_).dump(layout.indent);
    return value_->dump(layout.indent);
  } catch (const nlohmann::json::exception& error) {
    throw EncodingError("", dumpFailure(error));
  }
}

}  // namespace vantrel::json
