/*
 * Reads, writes and deletes named secrets through a platform store and turns each outcome into an
 * ApiResponse. The three functions share one order: log the command and key, refuse a name with
 * NUL, refuse a null store, then call the store. Failures leave through store_failure, so that the
 * log and the caller get the same message. The _command functions at the end only pick the store
 * and the arguments.
 */
#include "net/credential_commands.h"

#include "base/log.h"
#include "base/text.h"
#include "files/file_io.h"
#include "net/commands.h"

#include <cstdio>
#include <optional>

namespace melodane {
namespace {

constexpr const char* kNoStore = "凭据存储不可用";

void log_step(const char* tag, const std::string& key) {
    log_line(std::string("🔍 [") + tag + "] 键: " + quoted_text(key));
}

ApiResponse store_failure(const char* tag, const std::string& key, const std::string& message) {
    log_line(std::string("❌ [") + tag + "] 键: " + quoted_text(key) + " - " + message);
    return ApiResponse::failure(message);
}

// The store takes a name as a C string, so a name holding NUL would be cut there and reach
// another name's secret.
std::optional<ApiResponse> refuse_name(const char* tag, const std::string& key) {
    // The search covers the whole std::string, past any NUL. For a name made of a, NUL and b it
    // finds index 1 and refuses, where a C string would read just a. An empty result lets the
    // caller go on.
    if (key.find('\0') == std::string::npos) return std::nullopt;
    return store_failure(tag, key, "凭据名称不合法: 含有 NUL 字符");
}

}  // namespace

ApiResponse credential_get(platform::CredentialStore* store, const std::string& key) {
    log_step("CREDENTIAL_GET", key);
    if (auto refused = refuse_name("CREDENTIAL_GET", key)) return *refused;
    if (store == nullptr) return store_failure("CREDENTIAL_GET", key, kNoStore);
    // Two layers: the Result tells whether the store could answer, the optional inside it whether
    // the name has a secret.
    Result<std::optional<std::string>> found = store->get(key);
    if (!found) return store_failure("CREDENTIAL_GET", key, found.error());
    Json data = Json::object();
    // A name without a secret is a success with value null, which a caller can tell from a
    // failure. A stored secret goes through lossy_utf8 because JSON text must be valid UTF-8.
    data["value"] = found->has_value() ? Json(lossy_utf8(**found)) : Json(nullptr);
    return ApiResponse::ok_data(std::move(data));
}

ApiResponse credential_set(platform::CredentialStore* store, const std::string& key,
                           const std::string& value) {
    log_step("CREDENTIAL_SET", key);
    if (auto refused = refuse_name("CREDENTIAL_SET", key)) return *refused;
    if (store == nullptr) return store_failure("CREDENTIAL_SET", key, kNoStore);
    Status stored = store->set(key, value);
    if (!stored) return store_failure("CREDENTIAL_SET", key, stored.error());
    return ApiResponse::ok();
}

ApiResponse credential_delete(platform::CredentialStore* store, const std::string& key) {
    log_step("CREDENTIAL_DELETE", key);
    if (auto refused = refuse_name("CREDENTIAL_DELETE", key)) return *refused;
    if (store == nullptr) return store_failure("CREDENTIAL_DELETE", key, kNoStore);
    Status removed = store->remove(key);
    if (!removed) return store_failure("CREDENTIAL_DELETE", key, removed.error());
    return ApiResponse::ok();
}

ApiResponse credential_get_command(const KeyArgs& args, const AppHandle& app) {
    // The pointer is passed on untested, since credential_get has its own answer for a null one.
    return credential_get(app.credentials, args.key);
}

ApiResponse credential_set_command(const KeyValueArgs& args, const AppHandle& app) {
    return credential_set(app.credentials, args.key, args.value);
}

ApiResponse credential_delete_command(const KeyArgs& args, const AppHandle& app) {
    return credential_delete(app.credentials, args.key);
}

}  // namespace melodane
