/*
 * Implements the strict JSON helpers on top of nlohmann. Parsing feeds nlohmann's SAX events into
 * a DocumentBuilder, which refuses nesting past kNestingLimit as each container opens and can hand
 * one array's elements to a consumer instead of storing them. Field access goes member → as<T>,
 * and integer types go through exactInteger. That function takes nlohmann's unsigned, signed and
 * float number kinds and applies a range check to each. dump writes compact text, and its strict
 * handler turns invalid UTF-8 into JsonError. Explicit instantiations limit the templates to the
 * listed types.
 */
#include "Foundation/Json.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quelvaris::json {
namespace {

// The message is "<what>: <problem>", so a field's name leads the error.
[[noreturn]] void fail(std::string_view what, std::string_view problem) {
  throw JsonError(std::string(what) + ": " + std::string(problem));
}

template <class T>
T integer(const Json& value, std::string_view what) {
  // Checks is_number first, so a string or boolean gets "expected an integer" rather than the
  // range message.
  if (!value.is_number()) fail(what, "expected an integer");
  const auto number = exactInteger<T>(value);
  if (!number) fail(what, "expected a whole number in the integer's range");
  return *number;
}

}  // namespace

template <class T>
std::optional<T> exactIntegerFromDouble(double number) {
  // digits counts value bits without the sign: 31, 32, 63 and 64. So for int32 the accepted
  // doubles are [-2^31, 2^31): 2147483648.0 is refused and -2147483648.0 is accepted.
  constexpr int kBits = std::numeric_limits<T>::digits;
  // The range [-2^bits, 2^bits) in doubles, whose bounds are exact powers of two. Where doubles are coarser than
  // integers (64-bit fields), a double of exactly -2^63 may stand for a text below the range that was rounded up
  // to it, so it is refused like that text.
  const double lowest = std::numeric_limits<T>::is_signed ? -std::ldexp(1.0, kBits) : 0.0;
  const double aboveHighest = std::ldexp(1.0, kBits);
  // isfinite runs before the comparisons so NaN and infinities never reach them. trunc refuses 2.5
  // but keeps 2.0 and -0.0.
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  if (number >= aboveHighest || number < lowest) return std::nullopt;
  // Among the four types only int64 is signed with at least 53 bits, so int64 is the only one that
  // refuses its own minimum as a double.
  if (number == lowest && std::numeric_limits<T>::is_signed && kBits >= std::numeric_limits<double>::digits)
    return std::nullopt;
  return static_cast<T>(number);
}

template std::optional<std::int32_t> exactIntegerFromDouble<std::int32_t>(double);
template std::optional<std::uint32_t> exactIntegerFromDouble<std::uint32_t>(double);
template std::optional<std::int64_t> exactIntegerFromDouble<std::int64_t>(double);
template std::optional<std::uint64_t> exactIntegerFromDouble<std::uint64_t>(double);

template <class T>
std::optional<T> exactInteger(const Json& value) {
  // nlohmann reports unsigned numbers as is_number_integer too, so the unsigned kind must be
  // tested first. Otherwise a value above INT64_MAX would be read through int64.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // For a signed T both bounds apply; an unsigned T refuses any negative value before comparing
    // magnitudes.
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    } else {
      if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    }
    return static_cast<T>(v);
  }
  // Numbers written with a fraction or exponent, such as 2.0 or 1e3, reach here as doubles and are
  // accepted when they are exact integers.
  if (value.is_number_float()) return exactIntegerFromDouble<T>(value.get<double>());
  return std::nullopt;
}

template std::optional<std::int32_t> exactInteger<std::int32_t>(const Json&);
template std::optional<std::uint32_t> exactInteger<std::uint32_t>(const Json&);
template std::optional<std::int64_t> exactInteger<std::int64_t>(const Json&);
template std::optional<std::uint64_t> exactInteger<std::uint64_t>(const Json&);

namespace {

// Builds a document from nlohmann's reading events, as its own builder does, with two additions: it refuses a
// container nested deeper than kNestingLimit the moment one opens, and it can hand the elements of one array
// (`streamed`) to a consumer one by one instead of keeping them.
template <class Document>
class DocumentBuilder {
 public:
  using Consumer = std::function<void(Document&&)>;
  using String = typename Document::string_t;

  // Keeps both pointers for the whole parse, so the caller's objects must outlive it. Plain
  // parsing passes nullptr for both. consume_ is called only for elements of target_, which is set
  // only when streamed_ is given.
  DocumentBuilder(const StreamedArray* streamed, const Consumer* consume) : streamed_(streamed), consume_(consume) {}

  Document& document() { return root_; }

  bool null() { return add(Document(nullptr)); }
  bool boolean(bool value) { return add(Document(value)); }
  bool number_integer(typename Document::number_integer_t value) { return add(Document(value)); }
  bool number_unsigned(typename Document::number_unsigned_t value) { return add(Document(value)); }
  // The number's original text is dropped; only the double is kept.
  bool number_float(typename Document::number_float_t value, const String&) { return add(Document(value)); }
  bool string(String& value) { return add(Document(std::move(value))); }
  // JSON text has no binary values.
  bool binary(typename Document::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Document::object(), false); }
  bool start_array(std::size_t) { return open(Document::array(), startsStreamedArray()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The streamed key counts only at depth 1, inside the top-level object. operator[] returns an
  // existing member for a repeated key, so a later value overwrites the earlier one. For a
  // repeated streamed key, the array is opened again and its elements are handed on as well.
  bool key(String& name) {
    keyIsStreamed_ = streamed_ != nullptr && streamed_->key && open_.size() == 1 && name == *streamed_->key;
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }

  // Throws instead of returning false, so the error carries nlohmann's reason.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    throw JsonError(std::string("malformed JSON: ") + error.what());
  }

 private:
  // With a key, the array must be the value just read for that key in the top-level object.
  // Without a key, it must be the root itself, which is the only time open_ is empty.
  bool startsStreamedArray() const {
    if (streamed_ == nullptr) return false;
    return streamed_->key ? keyIsStreamed_ && open_.size() == 1 : open_.empty();
  }

  // Where the next value goes: the root, the member whose key was just read, a new element of the innermost
  // array, or the element slot when that array is the streamed one.
  Document* slot() {
    // A pointer in open_ stays valid because a container only grows while it is innermost. Values
    // are added only to open_.back(), and a child stays at the back until it closes.
    if (open_.empty()) return &root_;
    Document* parent = open_.back();
    if (parent->is_object()) return member_;
    // An element of the streamed array goes into element_ instead of being pushed, so that array
    // stays empty in the result.
    if (parent == target_) return &element_;
    parent->push_back(Document());
    return &parent->back();
  }

  bool add(Document&& value) {
    Document* destination = slot();
    *destination = std::move(value);
    // A scalar element is handed on at once. A container element is handed on in close(). The
    // moved-from element_ is overwritten by the next assignment to it.
    if (destination == &element_) (*consume_)(std::move(element_));
    return true;
  }

  // open_.size() counts the containers already open, so the 513th level throws before anything is
  // stored.
  bool open(Document&& container, bool streamed) {
    if (open_.size() >= kNestingLimit)
      throw JsonError("malformed JSON: nested deeper than " + std::to_string(kNestingLimit) + " levels");
    Document* destination = slot();
    *destination = std::move(container);
    open_.push_back(destination);
    if (streamed) target_ = destination;
    return true;
  }

  bool close() {
    Document* closed = open_.back();
    open_.pop_back();
    // element_ is reused for every element, and the streamed array holds one open element at a
    // time, so this matches only when that element itself closes.
    if (closed == &element_) (*consume_)(std::move(element_));
    // Clearing target_ lets later arrays at other slots be stored normally. A repeated streamed
    // key sets target_ again in open().
    if (closed == target_) target_ = nullptr;
    return true;
  }

  const StreamedArray* streamed_;
  const Consumer* consume_;
  Document root_;
  Document element_;
  std::vector<Document*> open_;
  Document* member_ = nullptr;
  Document* target_ = nullptr;
  bool keyIsStreamed_ = false;
};

// Shared by all three parse entry points. `streamed` and `consume` are both null or both set.
template <class Document>
Document parseDocument(std::string_view text, const StreamedArray* streamed,
                       const typename DocumentBuilder<Document>::Consumer* consume) {
  // nlohmann's reader takes a NUL byte for the end of the text and would accept whatever follows it. JSON allows
  // none anywhere: not between tokens, and not raw inside a string.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    throw JsonError("malformed JSON: NUL byte at offset " + std::to_string(nul));
  DocumentBuilder<Document> builder(streamed, consume);
  try {
    // sax_parse runs in strict mode by default, so text after the document is refused.
    Document::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& error) {
    // Only nlohmann's own exceptions are converted. A JsonError from the builder or any exception
    // from the consumer passes through unchanged.
    throw JsonError(std::string("malformed JSON: ") + error.what());
  }
  // Moves the root out of the builder instead of copying the whole tree.
  return std::move(builder.document());
}

}  // namespace

Json parse(std::string_view text) { return parseDocument<Json>(text, nullptr, nullptr); }

OrderedJson parseOrdered(std::string_view text) { return parseDocument<OrderedJson>(text, nullptr, nullptr); }

Json parse(std::string_view text, const StreamedArray& streamed, const std::function<void(Json&&)>& consume) {
  return parseDocument<Json>(text, &streamed, &consume);
}

template <>
bool as<bool>(const Json& value, std::string_view what) {
  if (!value.is_boolean()) fail(what, "expected a boolean");
  return value.get<bool>();
}

template <>
std::int32_t as<std::int32_t>(const Json& value, std::string_view what) {
  return integer<std::int32_t>(value, what);
}

template <>
std::uint32_t as<std::uint32_t>(const Json& value, std::string_view what) {
  return integer<std::uint32_t>(value, what);
}

template <>
std::int64_t as<std::int64_t>(const Json& value, std::string_view what) {
  return integer<std::int64_t>(value, what);
}

template <>
std::uint64_t as<std::uint64_t>(const Json& value, std::string_view what) {
  return integer<std::uint64_t>(value, what);
}

template <>
double as<double>(const Json& value, std::string_view what) {
  // get<double> converts integers too. This accepts infinity; finite() and optionalFinite are the
  // checked paths.
  if (!value.is_number()) fail(what, "expected a number");
  return value.get<double>();
}

template <>
std::string as<std::string>(const Json& value, std::string_view what) {
  if (!value.is_string()) fail(what, "expected a string");
  return value.get<std::string>();
}

// A null member counts as absent, so optional<T> gives nullopt for it and required<T> reports it
// missing.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) throw JsonError("expected an object holding \"" + std::string(key) + "\"");
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class T>
T required(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) fail(key, "missing required key");
  // Passes the key as `what`, so a type error names the field.
  return as<T>(*value, key);
}

template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  return as<T>(*value, key);
}

// Instantiates required and optional for each type that has an as<T> specialisation above.
#define QUELVARIS_JSON_INSTANTIATE(T)                              \
  template T required<T>(const Json&, std::string_view);           \
  template std::optional<T> optional<T>(const Json&, std::string_view);
QUELVARIS_JSON_INSTANTIATE(bool)
QUELVARIS_JSON_INSTANTIATE(std::int32_t)
QUELVARIS_JSON_INSTANTIATE(std::uint32_t)
QUELVARIS_JSON_INSTANTIATE(std::int64_t)
QUELVARIS_JSON_INSTANTIATE(std::uint64_t)
QUELVARIS_JSON_INSTANTIATE(double)
QUELVARIS_JSON_INSTANTIATE(std::string)
#undef QUELVARIS_JSON_INSTANTIATE

double finite(double value, std::string_view what) {
  // Returns its argument, so it can wrap a value inline where a document is being built.
  if (!std::isfinite(value)) fail(what, "not a finite number");
  return value;
}

std::optional<double> optionalFinite(const Json& object, std::string_view key) {
  const auto value = optional<double>(object, key);
  // The returned value is not needed here; only the throw for infinity matters.
  if (value) finite(*value, key);
  return value;
}

template <class Document>
std::string dumpCompact(const Document& document) {
  try {
    // An indent of -1 gives compact text. The strict handler throws on invalid UTF-8 instead of
    // replacing or skipping bytes.
    return document.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    throw JsonError(std::string("cannot write JSON: ") + error.what());
  }
}

std::string dump(const OrderedJson& document) { return dumpCompact(document); }
std::string dump(const Json& document) { return dumpCompact(document); }

}  // namespace quelvaris::json
