#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace melodane::platform {
namespace {

// Every entry of the program carries this schema name, so that its secrets stay apart from those
// of other programs of the same user; the credential's own name is the one attribute.
const SecretSchema* melodane_schema() {
    static const SecretSchema schema = {
        "Tessaro.Melodane",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The service's own description of what went wrong; values never appear in it.
Error service_error(GError* raw) {
    ErrorPtr error(raw);
    if (!error) return Error{"Secret Service error"};
    return Error{error->message != nullptr ? error->message : "Secret Service error"};
}

// Attributes travel as C strings: a name holding NUL would be cut short and name another entry.
Status check_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return Error{"name holds a NUL character"};
    return success();
}

class SecretServiceStore : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(std::string_view name) override {
        if (Status valid = check_name(name); !valid) return Error{valid.error()};
        const std::string key(name);
        GError* error = nullptr;
        ValuePtr value(secret_password_lookup_binary_sync(melodane_schema(), nullptr, &error,
                                                          "name", key.c_str(), nullptr));
        if (error != nullptr) return service_error(error);
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(bytes, length));
    }

    // Values travel as bytes, so that a text holding NUL is kept whole rather than cut short.
    Status set(std::string_view name, std::string_view value) override {
        if (Status valid = check_name(name); !valid) return Error{valid.error()};
        const std::string key(name);
        const std::string label = "Melodane: " + key;
        ValuePtr secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        GError* error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            melodane_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr,
            &error, "name", key.c_str(), nullptr);
        if (error != nullptr || !stored) return service_error(error);
        return success();
    }

    // Clearing reports false both for "nothing matched" and on failure; only the error tells.
    Status remove(std::string_view name) override {
        if (Status valid = check_name(name); !valid) return Error{valid.error()};
        const std::string key(name);
        GError* error = nullptr;
        secret_password_clear_sync(melodane_schema(), nullptr, &error, "name", key.c_str(),
                                   nullptr);
        if (error != nullptr) return service_error(error);
        return success();
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
    return std::make_unique<SecretServiceStore>();
}

}  // namespace melodane::platform
