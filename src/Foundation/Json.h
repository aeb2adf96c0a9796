#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Foundation/JsonFwd.h"

// Strict JSON reading and careful writing over nlohmann::json.
//
// Readers parse into `Json` and pull fields with `required<T>` / `optional<T>`, which check the JSON type exactly:
// integer fields take a number whose value is an exact integer in the field's range, however it is written (2, 2.0
// and 1e3 read as 2, 2 and 1000, as the platform's decoder reads them; nlohmann's get<> silently wraps and
// truncates), doubles accept integers, strings must be strings. Writers build `OrderedJson` so keys stay in field
// order, and pass every double through `finite()` because nlohmann silently writes NaN and infinities as null.
namespace quelvaris {

namespace json {

// The deepest nesting of arrays and objects that any document read by the project may have. Readers refuse deeper
// documents while parsing, so no recursive reader, writer, comparison or destructor ever meets one.
inline constexpr std::size_t kNestingLimit = 512;

// Parses `text` as one JSON document. Throws JsonError on malformed text (a NUL byte anywhere included), trailing
// garbage, invalid UTF-8, a number too large for a double, or nesting deeper than kNestingLimit.
Json parse(std::string_view text);

// Like parse, keeping the order of object members as written.
OrderedJson parseOrdered(std::string_view text);

// Which array of a document `parse` may stream: the document itself when `key` is absent, else the array that is
// the value of `key` in a top-level object.
struct StreamedArray {
  std::optional<std::string_view> key;
};

// Like parse, but hands each element of the `streamed` array to `consume` as soon as it is read and keeps none of
// them: that array is empty in the result, so a long array never stands in memory whole. When the key occurs more
// than once, the elements of every occurrence are handed on. An exception from `consume` ends the parse and passes
// through.
Json parse(std::string_view text, const StreamedArray& streamed, const std::function<void(Json&&)>& consume);

// The value of an integer field: a number whose value is an exact integer within T's range, or nullopt for a
// fraction, a value out of range, or anything that is not a number. T is one of int32_t, uint32_t, int64_t,
// uint64_t.
template <class T>
std::optional<T> exactInteger(const Json& value);

// The same for a number read as a double. A double of exactly -2^63 is refused for 64-bit fields: texts below the
// range round to it.
template <class T>
std::optional<T> exactIntegerFromDouble(double number);

// Converts one value with the exact-type rules above. T is one of bool, int32_t, uint32_t, int64_t, uint64_t,
// double, std::string. Throws JsonError naming `what` when the value has another type or is out of range.
template <class T>
T as(const Json& value, std::string_view what = "value");

// The object's value at `key`. Throws JsonError when `object` is not an object, the key is missing, the value is
// null, or it has the wrong type.
template <class T>
T required(const Json& object, std::string_view key);

// The object's value at `key`, or nullopt when the key is missing or its value is null. Throws JsonError when
// `object` is not an object or the value has the wrong type.
template <class T>
std::optional<T> optional(const Json& object, std::string_view key);

// Like optional<double>, but a number too large for a double (which parses as infinity) throws JsonError, so a
// value read from a file can always be written back.
std::optional<double> optionalFinite(const Json& object, std::string_view key);

// The member at `key` when present and not null, else nullptr. Throws JsonError when `object` is not an object.
const Json* member(const Json& object, std::string_view key);

// Returns `value` unchanged; throws JsonError when it is NaN or infinite, since JSON has no form for it.
double finite(double value, std::string_view what = "number");

// Compact text of a document (no spaces). Throws JsonError when a string in it is not valid UTF-8.
std::string dump(const OrderedJson& document);
std::string dump(const Json& document);

}  // namespace json
}  // namespace quelvaris
