#pragma once

#include "app/result.h"

#include <string>

namespace melodane::platform {

// Opens an address or a folder in the system's default handler.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open(const std::string& target) = 0;
};

}  // namespace melodane::platform
