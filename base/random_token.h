#pragma once

#include "base/result.h"

#include <string>

namespace melodane {

// 128 bits from the system's random source as 32 lowercase hexadecimal digits: a secret that a
// page or a local peer must show and cannot guess. An error when the source cannot be read.
Result<std::string> random_token();

}  // namespace melodane
