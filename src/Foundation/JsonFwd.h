#pragma once

#include <stdexcept>

#include <nlohmann/json_fwd.hpp>

// The JSON names without nlohmann's definitions, for headers that only pass documents by reference or declare
// functions over them. Code that builds, reads or stores a document includes Json.h.
namespace quelvaris {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A document or value that does not have the expected shape, or a value that JSON cannot hold.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quelvaris
