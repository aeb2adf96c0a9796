#include "Foundation/Json.h"

#include <cmath>
#include <limits>
#include <string>

namespace quelvaris::json {
namespace {

[[noreturn]] void fail(std::string_view what, std::string_view problem) {
  throw JsonError(std::string(what) + ": " + std::string(problem));
}

template <class T>
T integer(const Json& value, std::string_view what) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) fail(what, "integer out of range");
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0 && !std::numeric_limits<T>::is_signed) fail(what, "negative value for an unsigned integer");
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        fail(what, "integer out of range");
    } else {
      if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        fail(what, "integer out of range");
    }
    return static_cast<T>(v);
  }
  fail(what, "expected an integer");
}

}  // namespace

Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    throw JsonError(std::string("malformed JSON: ") + error.what());
  }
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
  if (!value.is_number()) fail(what, "expected a number");
  return value.get<double>();
}

template <>
std::string as<std::string>(const Json& value, std::string_view what) {
  if (!value.is_string()) fail(what, "expected a string");
  return value.get<std::string>();
}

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
  return as<T>(*value, key);
}

template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  return as<T>(*value, key);
}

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
  if (!std::isfinite(value)) fail(what, "not a finite number");
  return value;
}

std::optional<double> optionalFinite(const Json& object, std::string_view key) {
  const auto value = optional<double>(object, key);
  if (value) finite(*value, key);
  return value;
}

template <class Document>
std::string dumpCompact(const Document& document) {
  try {
    return document.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    throw JsonError(std::string("cannot write JSON: ") + error.what());
  }
}

std::string dump(const OrderedJson& document) { return dumpCompact(document); }
std::string dump(const Json& document) { return dumpCompact(document); }

}  // namespace quelvaris::json
