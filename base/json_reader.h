#pragma once

#include "base/json.h"

#include <string>
#include <string_view>

namespace melodane {

// How a JSON value that did not fit is named in a reader's message: null, boolean `true`,
// integer `-1`, floating point `30.5`, string "x", sequence, map.
std::string describe_found(const Json& value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Json& found, std::string_view expected);

// "invalid value: {found}, expected {expected}"
std::string invalid_value(const Json& found, std::string_view expected);

}  // namespace melodane
