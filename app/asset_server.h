#pragma once

#include "app/http_server.h"
#include "base/result.h"

#include <memory>
#include <string>
#include <string_view>

namespace melodane {

// What the loopback asset server checks on every request: the address it was reached at, the
// per-run secret that starts every path, and the one page origin allowed to read its answers.
struct AssetServerPolicy {
    std::string host;    // "127.0.0.1:<port>"
    std::string secret;  // first path segment of every asset address
    std::string page_origin;
};

// Decides from the head alone, before any body is read: another Host is 403, an address without
// the secret 404, a method other than GET, HEAD and OPTIONS 405, and no request may carry a body.
HeadVerdict check_asset_head(const HttpRequest& request, const AssetServerPolicy& policy);

// Answers one request of the loopback asset server: `/<secret>/<one percent-encoded absolute
// path>` through the asset protocol (GET, HEAD, and the CORS pre-flight OPTIONS). Any other
// address is 404 and another Host 403, so a page that does not know the secret learns nothing.
HttpResponse answer_asset_request(const HttpRequest& request, const AssetServerPolicy& policy);

// The asset protocol's answer to a request for one percent-encoded absolute path, honouring its
// Range header, with the body streamed piece by piece so that no file is held whole.
HttpResponse streamed_asset(const std::string& encoded_path, const HttpRequest& request);

// Serves local files to the web view's media elements over http://127.0.0.1, because the web
// view's media player loads only http(s), blob and file addresses, never the app's own scheme.
// Media elements cannot send headers, so the secret lives in the address; the server listens on
// loopback only and answers nothing but asset requests.
class AssetServer {
  public:
    // Binds a free loopback port and starts answering on a thread of its own, which never ends
    // and keeps its own share of the server: the server lives until the process ends, whatever
    // becomes of the caller's share.
    static Result<std::shared_ptr<const AssetServer>> create(std::string page_origin);

    // "http://127.0.0.1:<port>/<secret>/": an asset's address is this followed by its path,
    // percent-encoded as one segment.
    std::string base_url() const;

  private:
    AssetServer() = default;
    HttpServer m_server;
    AssetServerPolicy m_policy;
};

}  // namespace melodane
