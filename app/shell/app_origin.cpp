/*
 * Answers requests on the program's own URI scheme. The registered handler parses each address,
 * answers 404 when that fails or the host is another, and sends the path to the embedded files or,
 * under the asset prefix, to the asset protocol. Both branches build a Reply with status, headers
 * and body stream; one function then hands it to WebKit and drops the stream, so a Reply must be
 * finished exactly once.
 */
#include "app/shell/app_origin.h"

#include "app/asset_protocol.h"
#include "app/shell/app_context.h"
#include "app/shell/stream_body.h"
#include "base/embedded_files.h"

#include <libsoup/soup.h>

#include <optional>
#include <string>

namespace melodane::shell {
namespace {

struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    GInputStream* body = nullptr;  // owned
    gint64 length = 0;
};

// The body is an empty stream, not null, because finish passes it to WebKit and unrefs it whatever
// the status; the length stays 0.
Reply empty_reply(int status, const char* reason) {
    Reply reply;
    reply.status = status;
    reply.reason = reason;
    reply.body = g_memory_input_stream_new();
    return reply;
}

// Uses up the reply: the response holds its own reference to the body stream, so the one owned
// here is dropped at the end.
void finish(WebKitURISchemeRequest* request, Reply reply) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(reply.body, reply.length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status),
                                          reply.reason.c_str());
    if (!reply.content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : reply.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes ownership of the header object, which is why it is not unreferenced
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(reply.body);
}

Reply embedded_reply(const std::string& path) {
    auto file = serve_embedded(path);
    if (!file) return empty_reply(404, "Not Found");
    Reply reply;
    reply.content_type = file->content_type;
    reply.length = static_cast<gint64>(file->bytes.size());
    // g_bytes_new copies the content, so the stream does not depend on `file`, which is gone on
    // return; the stream keeps its own reference to the copy.
    GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
    reply.body = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return reply;
}

Reply asset_reply(const std::string& encoded_path, WebKitURISchemeRequest* request) {
    std::optional<std::string> range;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
    }
    AssetAnswer answer = answer_asset(encoded_path, range);
    Reply reply;
    reply.status = answer.status;
    reply.reason = answer.reason();
    for (const auto& [name, value] : answer.headers) {
        // The type has a setter of its own in finish, so it stays out of the appended headers.
        if (name == "Content-Type") {
            reply.content_type = value;
        } else {
            reply.headers.emplace_back(name, value);
        }
    }
    // The length must be read before the answer is moved into the stream.
    reply.length = static_cast<gint64>(answer.content_length());
    reply.body = asset_body_stream(std::move(answer));
    return reply;
}

// Only the window's own documents are answered. The window never shows a document of another
// origin, in any frame (see the navigation policy), so no outside page can ask.
bool asked_by_app_document(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* shown = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (shown == nullptr) return false;
    // The slash closes the origin, so a longer host that merely begins with the same text does not
    // match.
    const std::string prefix = std::string(kOrigin) + "/";
    return std::string_view(shown).starts_with(prefix);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr || g_strcmp0(g_uri_get_host(uri), std::string(kHost).c_str()) != 0) {
        if (uri != nullptr) g_uri_unref(uri);
        return finish(request, empty_reply(404, "Not Found"));
    }
    // The path comes without its query and fragment, still percent-encoded.
    const std::string path = g_uri_get_path(uri);
    // The text belonged to the GUri; `path` is a copy, so it outlives this release.
    g_uri_unref(uri);
    // Embedded files are answered whichever document asks; only asset paths go through the check
    // below.
    if (!path.starts_with(kAssetPrefix)) return finish(request, embedded_reply(path));
    if (!asked_by_app_document(request)) return finish(request, empty_reply(403, "Forbidden"));
    finish(request, asset_reply(path.substr(kAssetPrefix.size()), request));
}

}  // namespace

void register_app_origin(WebKitWebContext* context) {
    const std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace melodane::shell
