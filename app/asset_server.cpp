/*
 * Serves local files over loopback HTTP by putting host, secret and method checks in front of
 * answer_asset. AssetServer::create binds a port, draws a secret, fills the policy and then starts
 * a detached thread, which passes request heads to check_asset_head and requests to
 * answer_asset_request. The policy is shared with that thread without a lock, so it must be
 * complete before the thread starts and stay unchanged afterwards. Bodies are pulled through a
 * callback that keeps the open file alive.
 */
#include "app/asset_server.h"

#include "app/asset_protocol.h"
#include "base/random_token.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace melodane {
namespace {

// A missing header reads as an empty one. Names are looked up as given, and the callers pass them
// in lower case.
std::string header(const HttpRequest& request, const std::string& name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

// Compares without stopping at the first difference, so the time taken says nothing about how
// much of a guessed secret was right.
bool same_secret(std::string_view given, std::string_view secret) {
    // Equal lengths let the loop index both texts by one counter.
    if (given.size() != secret.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    }
    return difference == 0;
}

// The encoded path of `/<secret>/<segment>`, or nothing when the address is not of that form.
std::optional<std::string> asset_segment(const HttpRequest& request, std::string_view secret) {
    const std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    if (!path.starts_with('/')) return std::nullopt;
    const size_t slash = path.find('/', 1);
    if (slash == std::string::npos) return std::nullopt;
    if (!same_secret(std::string_view(path).substr(1, slash - 1), secret)) return std::nullopt;
    std::string segment = path.substr(slash + 1);
    if (segment.empty() || segment.find('/') != std::string::npos) return std::nullopt;
    return segment;
}

// The app's pages read these answers (fetch, or an element with crossOrigin) from their own
// origin; any other origin gets no permission to read them.
void allow_page_origin(const HttpRequest& request, const AssetServerPolicy& policy,
                       HttpResponse& response) {
    if (header(request, "origin") != policy.page_origin) return;
    response.headers["Access-Control-Allow-Origin"] = policy.page_origin;
    response.headers["Access-Control-Expose-Headers"] =
        "Accept-Ranges, Content-Length, Content-Range, Content-Type";
    // The answer differs by origin, so a cache must not hand one origin's copy to another.
    response.headers["Vary"] = "Origin";
}

}  // namespace

HttpResponse streamed_asset(const std::string& encoded_path, const HttpRequest& request) {
    std::optional<std::string_view> range;
    // The view points into the request's own header text, which outlives the call to answer_asset
    // that reads it.
    if (auto it = request.headers.find("range"); it != request.headers.end()) range = it->second;
    // AssetAnswer can only be moved, so a shared pointer makes the lambda below copyable. Copies
    // of the lambda then share one reading position, and the file closes when the last of them
    // goes.
    auto answer = std::make_shared<AssetAnswer>(answer_asset(encoded_path, range));
    HttpResponse response;
    response.status = answer->status;
    response.reason = answer->reason();
    for (const auto& [name, value] : answer->headers) response.headers[name] = value;
    response.body_length = answer->content_length();
    response.read_body = [answer](char* buffer, uint64_t size) {
        return answer->read(buffer, size);
    };
    return response;
}

// The order decides what a caller learns: an address without the secret gets 404 whatever its
// method, and 405 is told only to those who have it.
HeadVerdict check_asset_head(const HttpRequest& request, const AssetServerPolicy& policy) {
    HeadVerdict verdict;
    // A name that resolves to loopback does not make a page of that name a reader of the files.
    if (header(request, "host") != policy.host) {
        verdict.refusal = status_only(403, "Forbidden");
    } else if (!asset_segment(request, policy.secret)) {
        verdict.refusal = status_only(404, "Not Found");
    } else if (request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS") {
        HttpResponse refusal = status_only(405, "Method Not Allowed");
        refusal.headers["Allow"] = "GET, HEAD, OPTIONS";
        // Lets the app's page read the refusal instead of seeing a bare cross-origin failure.
        allow_page_origin(request, policy, refusal);
        verdict.refusal = std::move(refusal);
    }
    // No request of the asset server has a body.
    verdict.max_body = 0;
    return verdict;
}

HttpResponse answer_asset_request(const HttpRequest& request, const AssetServerPolicy& policy) {
    // The head is checked here again, so this works without a prior check_asset_head and the
    // segment dereferenced below is known to exist.
    if (HeadVerdict verdict = check_asset_head(request, policy); verdict.refusal) {
        return std::move(*verdict.refusal);
    }
    HttpResponse response;
    if (request.method == "OPTIONS") {
        response = status_only(204, "No Content");
        // Range can make a browser ask beforehand, so a seeking fetch from the page needs this
        // permission.
        if (header(request, "origin") == policy.page_origin) {
            response.headers["Access-Control-Allow-Methods"] = "GET, HEAD";
            response.headers["Access-Control-Allow-Headers"] = "Range";
        }
    } else {
        response = streamed_asset(*asset_segment(request, policy.secret), request);
    }
    allow_page_origin(request, policy, response);
    return response;
}

Result<std::shared_ptr<const AssetServer>> AssetServer::create(std::string page_origin) {
    // The constructor is private, which keeps make_shared from reaching it.
    std::shared_ptr<AssetServer> server(new AssetServer);
    // Port 0 lets the system pick a free one. This comes first because the policy's host contains
    // the number.
    const int port = server->m_server.listen(0);
    if (port < 0) {
        return Error{std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno)};
    }
    Result<std::string> secret = random_token();
    if (!secret) return Error{secret.error()};
    server->m_policy = {"127.0.0.1:" + std::to_string(port), std::move(secret).value(),
                        std::move(page_origin)};
    // The thread holds its own non-const share, since serving changes m_server while callers get a
    // const view.
    std::thread([self = server] {
        self->m_server.serve(
            [self](const HttpRequest& request) {
                return check_asset_head(request, self->m_policy);
            },
            [self](const HttpRequest& request) {
                return answer_asset_request(request, self->m_policy);
            });
    }).detach();
    return std::shared_ptr<const AssetServer>(std::move(server));
}

std::string AssetServer::base_url() const {
    return "http://" + m_policy.host + "/" + m_policy.secret + "/";
}

}  // namespace melodane
