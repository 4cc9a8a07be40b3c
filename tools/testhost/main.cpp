// melodane-testhost: serves the embedded pages and the real command table over loopback, so that
// page tests can drive the front end in a browser without the desktop window. Test use only.

#include "app/command_table.h"
#include "app/embedded_files.h"
#include "app/json.h"
#include "app/startup.h"
#include "app/task_pool.h"
#include "platform/opener.h"
#include "tools/testhost/http_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace melodane::testhost {
namespace {

std::string random_token() {
    unsigned char bytes[16];
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (!urandom) {
        std::cerr << "cannot read /dev/urandom\n";
        std::exit(1);
    }
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

// Carries a command's answer back to the connection thread that waits for it.
class PromiseReply : public Reply {
public:
    explicit PromiseReply(std::promise<std::string>& promise) : m_promise(promise) {}
    void resolve(std::string json) override {
        m_promise.set_value("{\"ok\":true,\"value\":" + json + "}");
    }
    void reject(std::string text) override {
        m_promise.set_value("{\"ok\":false,\"error\":" + write_string(text) + "}");
    }

private:
    std::promise<std::string>& m_promise;
};

HttpResponse status_only(int status, const char* reason) {
    HttpResponse response;
    response.status = status;
    response.reason = reason;
    return response;
}

HttpResponse invoke(const std::string& command, const std::string& body, const AppHandle& app) {
    CallArgs args;
    args.object = Json::parse(body, nullptr, false);
    if (args.object.is_discarded()) {
        args.object = Json::object();
        args.bytes_payload = true;
    }
    std::promise<std::string> promise;
    auto answer = promise.get_future();
    handle_call(CommandCall{command, std::move(args),
                            AnswerChannel(std::make_unique<PromiseReply>(promise), command)},
                app);
    HttpResponse response;
    response.headers["Content-Type"] = "application/json; charset=utf-8";
    response.body = answer.get();
    return response;
}

HttpResponse handle(const HttpRequest& request, const std::string& token, const AppHandle& app) {
    auto it = request.headers.find("x-melodane-token");
    if (it == request.headers.end() || it->second != token) return status_only(403, "Forbidden");

    std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    constexpr std::string_view kInvoke = "/__invoke/";
    constexpr std::string_view kAsset = "/__asset/";
    if (path.starts_with(kInvoke)) {
        if (request.method != "POST") return status_only(405, "Method Not Allowed");
        return invoke(percent_decode(path.substr(kInvoke.size())), request.body, app);
    }
    if (path.starts_with(kAsset)) return status_only(404, "Not Found");
    if (request.method != "GET" && request.method != "HEAD") {
        return status_only(405, "Method Not Allowed");
    }
    auto file = serve_embedded(path);
    if (!file) return status_only(404, "Not Found");
    HttpResponse response;
    response.headers["Content-Type"] = file->content_type;
    response.body = std::move(file->bytes);
    return response;
}

int run(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            std::cerr << "usage: melodane-testhost [--port N]\n";
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto started = setup_core();
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 101;
    }
    static StartupState state = std::move(started).value();
    static TaskPool pool;
    static AppHandle app;
    static std::unique_ptr<platform::Opener> opener = platform::make_system_opener();
    app.pool = &pool;
    app.opener = opener.get();
    app.db = state.db.get();
    // Ends the host a moment later, so that the answer to `close` still reaches the page.
    app.request_exit = [](int code) {
        std::thread([code] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::fflush(stdout);
            std::_Exit(code);
        }).detach();
    };

    HttpServer server;
    const int bound = server.listen(port);
    if (bound < 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const std::string token = random_token();
    std::printf("listening http://127.0.0.1:%d/ token %s\n", bound, token.c_str());
    std::fflush(stdout);
    server.serve([&token](const HttpRequest& request) { return handle(request, token, app); });
}

}  // namespace
}  // namespace melodane::testhost

int main(int argc, char** argv) { return melodane::testhost::run(argc, argv); }
