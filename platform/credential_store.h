#pragma once

#include "base/result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace melodane::platform {

// The user's protected per-user secrets, by name.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
    virtual Status set(std::string_view name, std::string_view value) = 0;
    virtual Status remove(std::string_view name) = 0;
};

// The Secret Service of the desktop session (libsecret), under the schema Tessaro.Melodane.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace melodane::platform
