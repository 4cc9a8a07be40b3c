#pragma once

#include "base/result.h"

#include <memory>
#include <string>
#include <string_view>

namespace melodane::platform {

// Opens an address or a folder in the system's default handler.
class Opener {
  public:
    virtual ~Opener() = default;
    virtual Status open(const std::string& target) = 0;
};

// True for the addresses that may be handed to the default handler: web, mail and telephone
// addresses whose scheme is followed by a word character and at least one more character.
bool may_open_outside(std::string_view address);

// xdg-open, started with an argument list, never through a shell.
std::unique_ptr<Opener> make_system_opener();

}  // namespace melodane::platform
