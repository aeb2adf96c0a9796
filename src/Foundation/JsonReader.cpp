/*
 * Reads JSON text by pulling values in the order the caller expects them. Fields are read with
 * beginObject/nextKey, beginArray/nextElement, number, integer, string and boolean. A position
 * pointer moves through the text, skipping whitespace and checking the syntax as it goes. Bad text
 * throws "malformed JSON"; a value of the wrong kind throws an error naming the field. Strings
 * come back as views: into the text when they have no escapes, else into the unescaped_ buffer,
 * which the next string read overwrites. depth_ and atFirst_ track nesting and where commas
 * belong. finish() must be called after the document to refuse trailing text.
 */
#include "Foundation/JsonReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "Foundation/AsciiCharacter.h"
#include "Foundation/Json.h"
#include "Foundation/JsonStringBytes.h"
#include "Foundation/Unicode.h"

namespace quelvaris {
namespace {

[[noreturn]] void malformed(std::string_view problem) {
  throw JsonError("malformed JSON: " + std::string(problem));
}

[[noreturn]] void wrongType(std::string_view what, std::string_view problem) {
  throw JsonError(std::string(what) + ": " + std::string(problem));
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Casts to unsigned char so bytes above 0x7F are not passed as negative values.
bool isDigit(char c) { return isAsciiDigit(static_cast<unsigned char>(c)); }

// JSON's whitespace, which unlike isAsciiSpace has no vertical tab or form feed.
bool isJsonWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The value of each byte as a hex digit, or -1: looked up, since every \u escape of a string has four of them.
constexpr auto kHexDigitValues = [] {
  std::array<std::int8_t, 256> values{};
  for (int c = 0; c < 256; ++c) values[c] = static_cast<std::int8_t>(asciiHexDigitValue(static_cast<unsigned char>(c)));
  return values;
}();

// The value of four hex digits at `p`, or -1.
long hexQuad(const char* p) {
  // The caller must ensure that four bytes are readable at `p`. Any invalid digit makes the OR
  // negative. Example: "00e9" gives 0xE9.
  const auto digit = [p](int i) -> long { return kHexDigitValues[static_cast<unsigned char>(p[i])]; };
  const long first = digit(0), second = digit(1), third = digit(2), fourth = digit(3);
  if ((first | second | third | fourth) < 0) return -1;
  return first << 12 | second << 8 | third << 4 | fourth;
}

// The callers pass at most 0x10FFFF and never a lone surrogate. Example: 0xE9 becomes 0xC3 0xA9,
// because 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
void appendCodePoint(std::string& text, std::uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The power of ten of the first significant digit of a valid number text that is not zero: 2 for "123", -3 for
// "0.00123", 5 for "1.5e5". Exponents too large to matter saturate.
long long leadingDigitPower(const char* begin, const char* end) {
  // Expects text that scanNumber accepted. Example: for "0.00123", the leading zero sets power to
  // -1 and the two zeros after the point take it to -3.
  const char* p = begin + (*begin == '-' ? 1 : 0);
  long long power = 0;
  if (*p == '0') {  // "0.000ddd": no digits before the point but the zero
    ++p;
    if (p != end && *p == '.') ++p;
    power = -1;
    while (p != end && *p == '0') {
      ++p;
      --power;
    }
  } else {
    while (++p != end && isDigit(*p)) ++power;
  }
  while (p != end && *p != 'e' && *p != 'E') ++p;
  if (p == end) return power;
  ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long exponent = 0;
  // Saturating at 2^40 keeps a very long exponent from overflowing while still deciding the sign
  // of the result.
  for (; p != end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1LL << 40);
  return negative ? power - exponent : power + exponent;
}

}  // namespace

// begin_ keeps the very start of the text, including a byte order mark; reading starts after the
// mark.
JsonReader::JsonReader(std::string_view text) : begin_(text.data()) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  position_ = text.data();
  end_ = text.data() + text.size();
}

// Skips whitespace and returns the character there without reading it, or '\0' at the end of the text (a '\0' in
// the text is malformed wherever it stands outside a string, so the two need no telling apart).
char JsonReader::nextSignificant() {
  for (; position_ != end_; ++position_) {
    // Whitespace lies at or below the space, so in compact text one comparison finds the next token.
    const char c = *position_;
    if (static_cast<unsigned char>(c) > ' ' || !isJsonWhitespace(c)) return c;
  }
  return '\0';
}

// Does not move the position. At the end of the text nextSignificant gives '\0' with position_ ==
// end_, which is reported as an unexpected end. A NUL byte in the text is reported as an
// unexpected character.
JsonReader::Kind JsonReader::peek() {
  const char c = nextSignificant();
  switch (c) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    default:
      if (c == '-' || isDigit(c)) return Kind::number;
      malformed(position_ == end_ ? "unexpected end of text" : "unexpected character");
  }
}

// Needs the whole word to be present: a text ending in "nul" is refused rather than read past its
// end.
void JsonReader::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - position_) < word.size() || std::string_view(position_, word.size()) != word)
    malformed("unexpected character");
  position_ += word.size();
}

bool JsonReader::skipNull() {
  if (nextSignificant() != 'n') return false;
  literal("null");
  return true;
}

// Calls peek() first so that text that is not a valid value throws "malformed JSON" instead of a
// type error naming the field.
void JsonReader::expect(char c, std::string_view what, std::string_view expected) {
  if (nextSignificant() != c) {
    peek();  // malformed text is reported as such, not as a wrong type
    wrongType(what, expected);
  }
  ++position_;
}

// depth_ counts open containers, so level 513 throws. atFirst_ lets the first entry come without a
// comma.
void JsonReader::enterContainer() {
  if (++depth_ > json::kNestingLimit)
    malformed("nested deeper than " + std::to_string(json::kNestingLimit) + " levels");
  atFirst_ = true;
}

// Reads the closing bracket at the current position.
void JsonReader::leaveContainer() {
  // Setting atFirst_ to false makes the enclosing container require a comma before its next entry.
  ++position_;
  --depth_;
  atFirst_ = false;
}

void JsonReader::beginObject(std::string_view what) {
  expect('{', what, "expected an object");
  enterContainer();
}

// Consumes the closing '}' and returns nullopt when the object ends. A trailing comma, as in
// {"a":1,}, fails with "expected a member name". The key is a view that the next string read may
// overwrite, so callers copy it before reading the value.
std::optional<std::string_view> JsonReader::nextKey() {
  char c = nextSignificant();
  if (c == '}') {
    leaveContainer();
    return std::nullopt;
  }
  if (!atFirst_) {
    if (c != ',') malformed("expected ',' or '}'");
    ++position_;
    c = nextSignificant();
  }
  atFirst_ = false;
  if (c != '"') malformed("expected a member name");
  const auto key = readString();
  if (nextSignificant() != ':') malformed("expected ':'");
  ++position_;
  return key;
}

void JsonReader::beginArray(std::string_view what) {
  expect('[', what, "expected an array");
  enterContainer();
}

// A trailing comma, as in [1,], passes here; the value read next then fails on ']' in peek().
bool JsonReader::nextElement() {
  const char c = nextSignificant();
  if (c == ']') {
    leaveContainer();
    return false;
  }
  if (!atFirst_) {
    if (c != ',') malformed("expected ',' or ']'");
    ++position_;
  }
  atFirst_ = false;
  return true;
}

// Accepts an optional minus, then a lone 0 or a run of digits, then an optional fraction and an
// optional exponent. "01" scans only "0" and leaves "1" for the next read to refuse. "-" alone
// fails in digits(). integral is false for any fraction or exponent, so "1e3" counts as
// non-integral.
JsonReader::NumberText JsonReader::scanNumber(std::string_view what) {
  const char c = nextSignificant();
  if (c != '-' && !isDigit(c)) {
    peek();
    wrongType(what, "expected a number");
  }
  const char* p = position_;
  auto digits = [&] {
    const char* first = p;
    while (p != end_ && isDigit(*p)) ++p;
    if (p == first) malformed("expected a digit");
  };
  if (*p == '-') ++p;
  if (p != end_ && *p == '0') {
    ++p;
  } else {
    digits();
  }
  bool integral = true;
  if (p != end_ && *p == '.') {
    ++p;
    digits();
    integral = false;
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    digits();
    integral = false;
  }
  NumberText text{position_, p, integral};
  position_ = p;
  return text;
}

// Only for integral text. Overflow is checked before each multiply. A negative value may reach
// 2^63 in magnitude. "-0" gives magnitude 0 with negative set.
JsonReader::IntegerValue JsonReader::integerValue(const NumberText& text) {
  const bool negative = *text.begin == '-';
  std::uint64_t magnitude = 0;
  for (const char* p = text.begin + (negative ? 1 : 0); p != text.end; ++p) {
    const auto digit = static_cast<std::uint64_t>(*p - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) malformed("integer beyond 64 bits");
    magnitude = magnitude * 10 + digit;
  }
  if (negative && magnitude > (std::uint64_t{1} << 63)) malformed("integer beyond 64 bits");
  return IntegerValue{magnitude, negative};
}

double JsonReader::doubleValue(const NumberText& text) {
  if (text.integral) {
    const auto value = integerValue(text);
    // Through the signed value, so "-0" reads as 0 as an integer does, not as -0.0.
    if (value.negative) return static_cast<double>(static_cast<std::int64_t>(0 - value.magnitude));
    return static_cast<double>(value.magnitude);
  }
  double result = 0;
  const auto [end, error] = std::from_chars(text.begin, text.end, result);
  if (end != text.end) malformed("bad number");
  // from_chars reports both underflow and overflow this way; leadingDigitPower tells them apart.
  // Example: "1e-400" has power -400 and reads as 0.0, while "1e400" is refused.
  if (error == std::errc::result_out_of_range) {
    // Too small for a double reads as zero, the nearest double, as every decoder rounds it; too large is refused.
    if (leadingDigitPower(text.begin, text.end) < 0) return *text.begin == '-' ? -0.0 : 0.0;
    malformed("number too large for a double");
  }
  if (error != std::errc()) malformed("bad number");
  return result;
}

double JsonReader::number(std::string_view what) { return doubleValue(scanNumber(what)); }

std::string_view JsonReader::numberText(std::string_view what) {
  const auto text = scanNumber(what);
  return std::string_view(text.begin, static_cast<std::size_t>(text.end - text.begin));
}

// Integral text is converted without a double, so 64-bit values keep every digit. Text with a
// fraction or exponent, such as "2.0" or "1e3", goes through exactIntegerFromDouble.
template <class T>
T JsonReader::integer(std::string_view what) {
  using Limits = std::numeric_limits<T>;
  const auto text = scanNumber(what);
  if (text.integral) {
    const auto value = integerValue(text);
    if (value.negative && value.magnitude != 0) {
      // The magnitude of T's minimum, which has no positive counterpart in T.
      const std::uint64_t limit = Limits::is_signed ? static_cast<std::uint64_t>(Limits::max()) + 1 : 0;
      if (value.magnitude > limit) wrongType(what, "integer out of range");
      // Written as -(m - 1) - 1 so that magnitude 2^63 gives INT64_MIN without negating an int64
      // that cannot hold 2^63.
      return static_cast<T>(-static_cast<std::int64_t>(value.magnitude - 1) - 1);
    }
    if (value.magnitude > static_cast<std::uint64_t>(Limits::max())) wrongType(what, "integer out of range");
    return static_cast<T>(value.magnitude);
  }
  const auto value = json::exactIntegerFromDouble<T>(doubleValue(text));
  if (!value) wrongType(what, "expected a whole number in the integer's range");
  return *value;
}

template std::int32_t JsonReader::integer<std::int32_t>(std::string_view);
template std::uint32_t JsonReader::integer<std::uint32_t>(std::string_view);
template std::int64_t JsonReader::integer<std::int64_t>(std::string_view);
template std::uint64_t JsonReader::integer<std::uint64_t>(std::string_view);

bool JsonReader::boolean(std::string_view what) {
  const char c = nextSignificant();
  if (c == 't') {
    literal("true");
    return true;
  }
  if (c == 'f') {
    literal("false");
    return false;
  }
  // peek() throws for text that is not a value. Otherwise wrongType throws, so control never falls
  // off the end.
  peek();
  wrongType(what, "expected a boolean");
}

std::string_view JsonReader::string(std::string_view what) {
  if (nextSignificant() != '"') {
    peek();
    wrongType(what, "expected a string");
  }
  return readString();
}

std::optional<std::string> JsonReader::optionalString(std::string_view what) {
  // Reads the null literal and returns nullopt; any other value must be a string, and it is copied
  // out of the reader's buffer.
  if (skipNull()) return std::nullopt;
  return std::string(string(what));
}

// Reads the string whose opening quote is at the current position.
std::string_view JsonReader::readString() {
  // written_ records the raw text between the quotes in both paths, for later use with
  // unescaped(). When the plain scan stops at the closing quote, the result is a view into the
  // text and no copy is made.
  const char* start = ++position_;
  const char* p = skipPlainStringBytes(start, end_);
  written_ = std::string_view(start, static_cast<std::size_t>(p - start));
  if (p != end_ && *p == '"') {
    position_ = p + 1;
    return written_;
  }
  // Copies the plain prefix already scanned, then unescape continues from the first byte that
  // needs attention.
  unescaped_.assign(start, p);
  const char* quote = unescape(p, end_, unescaped_);
  written_ = std::string_view(start, static_cast<std::size_t>(quote - start));
  position_ = quote + 1;
  return unescaped_;
}

// Returns the position of the closing quote and throws if the text ends first. Non-ASCII bytes are
// checked as whole UTF-8 sequences and copied unchanged.
const char* JsonReader::unescape(const char* p, const char* end, std::string& out) {
  const std::string_view text(p, static_cast<std::size_t>(end - p));
  for (;;) {
    if (p == end) malformed("unterminated string");
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p;
    if (c < 0x20) malformed("control character in a string");
    if (c >= 0x80) {
      const int length = unicode::sequenceLength(text, static_cast<std::size_t>(p - text.data()));
      if (length <= 0) malformed("invalid UTF-8");
      out.append(p, static_cast<std::size_t>(length));
      p += length;
      continue;
    }
    if (c != '\\') {
      // The bytes up to the next escape, quote or byte beyond ASCII go over as one piece.
      const char* run = skipPlainStringBytes(p + 1, end);
      out.append(p, static_cast<std::size_t>(run - p));
      p = run;
      continue;
    }
    if (end - p < 2) malformed("unterminated string");
    const char escape = p[1];
    p += 2;
    switch (escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Checks that four bytes remain before hexQuad reads them.
        const long high = end - p >= 4 ? hexQuad(p) : -1;
        if (high < 0) malformed("bad \\u escape");
        p += 4;
        std::uint32_t code = static_cast<std::uint32_t>(high);
        if (high >= 0xDC00 && high <= 0xDFFF) malformed("lone low surrogate");
        if (high >= 0xD800 && high <= 0xDBFF) {
          const bool escaped = end - p >= 6 && p[0] == '\\' && p[1] == 'u';
          const long low = escaped ? hexQuad(p + 2) : -1;
          if (low < 0xDC00 || low > 0xDFFF) malformed("high surrogate without its low surrogate");
          p += 6;
          code = 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) +
                 (static_cast<std::uint32_t>(low) - 0xDC00);
        }
        appendCodePoint(out, code);
        break;
      }
      default: malformed("bad escape");
    }
  }
}

// Returns `written` itself when it has no backslash, because it was already checked as UTF-8 when
// first read. Otherwise `written` must still point into the original text, so that its closing
// quote follows it; unescape stops at that quote.
std::string_view JsonReader::unescaped(std::string_view written, std::string& scratch) {
  if (written.find('\\') == std::string_view::npos) return written;
  scratch.clear();
  // The closing quote stands right after the written text.
  unescape(written.data(), written.data() + written.size() + 1, scratch);
  return scratch;
}

// Checks syntax while discarding the value. Numbers are still converted, so one too large for a
// double throws even when it is skipped. enterContainer bounds the recursion.
void JsonReader::skip() {
  switch (peek()) {
    case Kind::object:
      beginObject("value");
      while (nextKey()) skip();
      return;
    case Kind::array:
      beginArray("value");
      while (nextElement()) skip();
      return;
    case Kind::string: readString(); return;
    case Kind::number: doubleValue(scanNumber("value")); return;
    case Kind::boolean: boolean("value"); return;
    case Kind::null: literal("null"); return;
  }
}

Json JsonReader::value() {
  switch (peek()) {
    case Kind::object: {
      Json object = Json::object();
      beginObject("value");
      while (const auto key = nextKey()) {
        // Copies the key before value() reads further strings into the buffer the view points to.
        // With a repeated key, the later value replaces the earlier one.
        std::string name(*key);
        object[std::move(name)] = value();
      }
      return object;
    }
    case Kind::array: {
      Json array = Json::array();
      beginArray("value");
      while (nextElement()) array.push_back(value());
      return array;
    }
    case Kind::string: return std::string(readString());
    case Kind::number: {
      const auto text = scanNumber("value");
      if (!text.integral) return doubleValue(text);
      // json::parse keeps every integer without a minus sign, and zero, as unsigned.
      const auto integer = integerValue(text);
      // The numbers follow json::parse's kinds: negative integers are signed and all others are
      // unsigned, so documents compare equal with those it builds.
      if (integer.negative && integer.magnitude != 0) return static_cast<std::int64_t>(0 - integer.magnitude);
      return integer.magnitude;
    }
    case Kind::boolean: return boolean("value");
    case Kind::null: literal("null"); return nullptr;
  }
  // peek() throws on anything else, so the switch above handles every value it can return.
  return nullptr;
}

void JsonReader::finish() {
  // nextSignificant also returns '\0' for a NUL byte in the text, so the position check tells that
  // apart from the real end.
  if (nextSignificant() != '\0' || position_ != end_) malformed("trailing text after the document");
}

}  // namespace quelvaris
