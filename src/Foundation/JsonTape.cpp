/*
 * Implements the simdjson reading declared in JsonTape.h. A Document skips a leading byte order
 * mark, sizes its parser for the text and json::kNestingLimit, and parses into root_. The free
 * functions then each check one element's type, convert it, and throw JsonError with the caller's
 * `what`. integer accepts all three of simdjson's number kinds and checks each against T's range.
 * toJson rebuilds, recursively, the document json::parse would give. Elements are valid only while
 * their Document lives.
 */
#include "Foundation/JsonTape.h"

#include <cmath>
#include <limits>
#include <string>

#include "Foundation/Json.h"

namespace quelvaris::json_tape {
namespace {

// Type and range refusals below throw through here, so their messages read as the caller's name, a
// colon, then the problem.
[[noreturn]] void fail(std::string_view what, std::string_view problem) {
  throw JsonError(std::string(what) + ": " + std::string(problem));
}

// The value of an element whose type the caller has checked.
template <class T>
T scalar(Element value) {
  T result{};
  // get returns a nonzero error code on a type mismatch; callers check type() first, so this throw
  // is reached only when that check and T disagree.
  if (value.get(result)) throw JsonError("unexpected JSON type");
  return result;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Document::Document(std::string_view text) : parser_(std::make_unique<simdjson::dom::parser>()) {
  // This overload cannot know what lies past the view's end, so parse gets zero spare bytes and
  // simdjson works on a copy.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  parse(text, 0);
}

Document::Document(const std::string& text) : parser_(std::make_unique<simdjson::dom::parser>()) {
  if (text.starts_with(kByteOrderMark)) {
    parse(std::string_view(text).substr(kByteOrderMark.size()), 0);
  } else {
    // Bytes between size() and capacity() are part of the string's own buffer, so they count as
    // readable padding; with the byte order mark skipped above, 0 is passed instead and the text
    // is copied.
    parse(text, text.capacity() - text.size());
  }
}

Document::~Document() = default;

// Parses text that is followed by `spare` readable bytes; simdjson copies it when that is fewer than it needs.
void Document::parse(std::string_view text, std::size_t spare) {
  // Sizes the parser's buffers for this text and caps depth at json::kNestingLimit, so deeper
  // nesting is refused by the parse below.
  if (const auto error = parser_->allocate(text.size(), json::kNestingLimit))
    throw JsonError(std::string("cannot read JSON: ") + simdjson::error_message(error));
  // A string of size 100 with capacity 100 + SIMDJSON_PADDING is read in place; one byte less
  // capacity makes simdjson copy it.
  const bool copy = spare < simdjson::SIMDJSON_PADDING;
  if (const auto error = parser_->parse(text.data(), text.size(), copy).get(root_))
    throw JsonError(std::string("malformed JSON: ") + simdjson::error_message(error));
}

Object object(Element value, std::string_view what) {
  Object result;
  if (value.get(result)) fail(what, "expected an object");
  return result;
}

Array array(Element value, std::string_view what) {
  Array result;
  if (value.get(result)) fail(what, "expected an array");
  return result;
}

double number(Element value, std::string_view what) {
  switch (value.type()) {
    case simdjson::dom::element_type::DOUBLE: return scalar<double>(value);
    case simdjson::dom::element_type::INT64: return static_cast<double>(scalar<std::int64_t>(value));
    // Integers convert to the nearest double, so a large uint64 can round: 2^64 - 1 reads as 2^64.
    case simdjson::dom::element_type::UINT64: return static_cast<double>(scalar<std::uint64_t>(value));
    default: fail(what, "expected a number");
  }
}

template <class T>
T integer(Element value, std::string_view what) {
  using Limits = std::numeric_limits<T>;
  switch (value.type()) {
    case simdjson::dom::element_type::INT64: {
      const std::int64_t v = scalar<std::int64_t>(value);
      // Unsigned T checks v < 0 before casting, so a negative value cannot wrap into a huge
      // unsigned one; for int32_t, 3000000000 exceeds 2147483647 and is refused.
      if constexpr (Limits::is_signed) {
        if (v < static_cast<std::int64_t>(Limits::min()) || v > static_cast<std::int64_t>(Limits::max()))
          fail(what, "integer out of range");
      } else {
        if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max()))
          fail(what, "integer out of range");
      }
      return static_cast<T>(v);
    }
    case simdjson::dom::element_type::UINT64: {
      const std::uint64_t v = scalar<std::uint64_t>(value);
      // The value is unsigned, so comparing with max alone bounds it.
      if (v > static_cast<std::uint64_t>(Limits::max())) fail(what, "integer out of range");
      return static_cast<T>(v);
    }
    case simdjson::dom::element_type::DOUBLE: {
      const double v = scalar<double>(value);
      // Numbers written with a fraction or exponent, such as 2.0 or 1e3, arrive as doubles; this
      // refuses 2.5 and lets 1000.0 through.
      if (std::trunc(v) != v) fail(what, "expected an integer");
      // The bounds are powers of two, so both are exact doubles: [min, max + 1).
      const double low = static_cast<double>(Limits::min());
      // Both bounds are 2^bits or 2^(bits-1): -low is 2147483648 for int32_t, and for unsigned T,
      // max/2 + 1 doubled gives 4294967296 for uint32_t, avoiding max + 1, which would wrap to 0.
      const double high = Limits::is_signed ? -low : 2.0 * (static_cast<double>(Limits::max() / 2) + 1.0);
      // For unsigned T low is 0, so -1.0 is refused; the half-open bound refuses 2^64 for
      // uint64_t.
      if (v < low || v >= high) fail(what, "integer out of range");
      return static_cast<T>(v);
    }
    default: fail(what, "expected an integer");
  }
}

// The template is defined only in this file, so these four types are the ones callers can link
// against.
template std::int32_t integer<std::int32_t>(Element, std::string_view);
template std::uint32_t integer<std::uint32_t>(Element, std::string_view);
template std::int64_t integer<std::int64_t>(Element, std::string_view);
template std::uint64_t integer<std::uint64_t>(Element, std::string_view);

std::string_view string(Element value, std::string_view what) {
  std::string_view result;
  if (value.get(result)) fail(what, "expected a string");
  return result;
}

// Pairs with members(), which turns a null member into nullopt, so a required key whose value is
// null is reported missing.
Element required(const std::optional<Element>& value, std::string_view name) {
  if (!value) fail(name, "missing required key");
  return *value;
}

Json toJson(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::OBJECT: {
      Json object = Json::object();
      // Assigning by key overwrites, so a repeated key keeps its last value, as json::parse does.
      for (const auto field : scalar<Object>(value)) object[std::string(field.key)] = toJson(field.value);
      return object;
    }
    case simdjson::dom::element_type::ARRAY: {
      Json array = Json::array();
      for (const auto element : scalar<Array>(value)) array.push_back(toJson(element));
      return array;
    }
    case simdjson::dom::element_type::STRING: return std::string(scalar<std::string_view>(value));
    case simdjson::dom::element_type::INT64: {
      // json::parse keeps every integer without a sign as unsigned.
      const std::int64_t v = scalar<std::int64_t>(value);
      // 5 comes back as uint64_t 5 and -5 as int64_t -5, matching json::parse's types.
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return v;
    }
    case simdjson::dom::element_type::UINT64: return scalar<std::uint64_t>(value);
    case simdjson::dom::element_type::DOUBLE: return scalar<double>(value);
    case simdjson::dom::element_type::BOOL: return scalar<bool>(value);
    case simdjson::dom::element_type::NULL_VALUE: return nullptr;
  }
  // Reached only for an element type the switch does not list.
  return nullptr;
}

}  // namespace quelvaris::json_tape
