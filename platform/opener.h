#pragma once

#include "base/result.h"

#include <memory>
#include <string>

namespace melodane::platform {

// Opens an address or a folder in the system's default handler.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open(const std::string& target) = 0;
};

// xdg-open, started with an argument list, never through a shell.
std::unique_ptr<Opener> make_system_opener();

}  // namespace melodane::platform
