#pragma once

#include "base/api_response.h"
#include "platform/credential_store.h"

#include <string>

namespace melodane {

// The three credential commands over a store; a null store answers that none is available.
// Their log lines name the command and the key, never a value.
ApiResponse credential_get(platform::CredentialStore* store, const std::string& key);
ApiResponse credential_set(platform::CredentialStore* store, const std::string& key,
                           const std::string& value);
ApiResponse credential_delete(platform::CredentialStore* store, const std::string& key);

}  // namespace melodane
