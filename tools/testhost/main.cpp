// melodane-testhost: serves the embedded pages and the real command table over loopback, so that
// page tests can drive the front end in a browser without the desktop window. Test use only.

#include "app/asset_server.h"
#include "app/command_table.h"
#include "app/http_server.h"
#include "app/startup.h"
#include "base/embedded_files.h"
#include "base/json.h"
#include "base/random_token.h"
#include "base/task_pool.h"
#include "files/locations.h"
#include "platform/credential_store.h"
#include "platform/opener.h"
#include "tools/testhost/scripted_dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace melodane::testhost {
namespace {

HttpResponse invoke(const std::string& command, const std::string& body, const AppHandle& app) {
    CallArgs args;
    args.object = Json::parse(body, nullptr, false);
    if (args.object.is_discarded()) {
        args.object = Json::object();
        args.bytes_payload = true;
    }
    // The line says that the call is queued where it runs, so that a test can send calls over
    // connections of their own in a known order. The answer is embedded as it came, never parsed
    // and written again, so its key order stays.
    const CallOutcome outcome = call_and_wait(command, std::move(args), app, [&command] {
        std::printf("📨 [TESTHOST] call taken: %s\n", command.c_str());
    });
    HttpResponse response;
    response.headers["Content-Type"] = "application/json; charset=utf-8";
    response.body = outcome.rejected ? "{\"ok\":false,\"error\":" + write_string(outcome.text) + "}"
                                     : "{\"ok\":true,\"value\":" + outcome.text + "}";
    return response;
}

HttpResponse json_response(const std::string& body) {
    HttpResponse response;
    response.headers["Content-Type"] = "application/json; charset=utf-8";
    response.body = body;
    return response;
}

Json options_json(const platform::OpenDialogOptions& options) {
    Json filters = Json::array();
    for (const auto& filter : options.filters) {
        filters.push_back({{"extensions", filter.extensions}, {"name", filter.name}});
    }
    return {{"directory", options.directory},
            {"filters", filters},
            {"multiple", options.multiple},
            {"title", options.title}};
}

// POST queues answers for the coming dialogs (a JSON array of paths, null for a cancel); GET
// lists the dialogs asked for so far.
HttpResponse dialog_script(const HttpRequest& request, ScriptedDialogs& dialogs) {
    if (request.method == "GET") {
        Json asked = Json::array();
        for (const auto& options : dialogs.requests()) asked.push_back(options_json(options));
        return json_response(write_compact(asked));
    }
    const Json answers = Json::parse(request.body, nullptr, false);
    if (request.method != "POST" || !answers.is_array()) return status_only(400, "Bad Request");
    for (const Json& answer : answers) {
        if (answer.is_string())
            dialogs.queue(answer.get<std::string>());
        else
            dialogs.queue(std::nullopt);
    }
    return json_response("{\"ok\":true}");
}

// The shell's own dialog facility of `hostBridge.dialog.open`: the scripted path, or null.
HttpResponse shell_dialog(const std::string& body, ScriptedDialogs& dialogs) {
    const Json args = Json::parse(body, nullptr, false);
    platform::OpenDialogOptions options;
    if (args.is_object()) {
        options.directory = args.value("directory", false);
        options.multiple = args.value("multiple", false);
        options.title = args.value("title", std::string());
        for (const Json& filter : args.value("filters", Json::array())) {
            if (!filter.is_object()) continue;
            options.filters.push_back({filter.value("name", std::string()),
                                       filter.value("extensions", std::vector<std::string>())});
        }
    }
    const auto choice = dialogs.pick(options);
    return json_response(
        "{\"ok\":true,\"value\":" + (choice ? write_string(*choice) : std::string("null")) + "}");
}

// `hostBridge.shell.open` opens nothing here; the address is printed so that a test can see it.
HttpResponse shell_open(const std::string& body) {
    const Json args = Json::parse(body, nullptr, false);
    const std::string address =
        args.is_object() && args.contains("address") && args["address"].is_string()
            ? args["address"].get<std::string>()
            : std::string();
    std::printf("🔗 [TESTHOST] shell.open: %s\n", address.c_str());
    return json_response("{\"ok\":true,\"value\":null}");
}

// The command table as the pages may call it: each row's name, kind and argument keys, so that a
// page test can hold the page runtime's wrappers against it.
HttpResponse command_list() {
    Json rows = Json::array();
    for (const CommandRow& row : command_table()) {
        if (find_command(row.name) == nullptr) continue;
        Json keys = Json::array();
        for (std::string_view key : row.keys) keys.push_back(std::string(key));
        rows.push_back({{"name", std::string(row.name)},
                        {"kind", row.kind == CommandKind::Sync ? "sync" : "async"},
                        {"keys", std::move(keys)}});
    }
    return json_response(write_compact(rows));
}

constexpr std::string_view kInvoke = "/__invoke/";
constexpr std::string_view kAsset = "/__asset/";
// A command's arguments may carry a recording or a batch of frames; nothing else has a body of
// more than a few bytes.
constexpr uint64_t kMaxCommandBody = uint64_t{512} << 20;
constexpr uint64_t kMaxOtherBody = uint64_t{1} << 20;

std::string path_of(const HttpRequest& request) {
    return request.target.substr(0, request.target.find_first_of("?#"));
}

bool same_token(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return difference == 0;
}

// Everything that can be judged from the head is judged before a byte of the body is read.
HeadVerdict check_head(const HttpRequest& request, const std::string& token) {
    HeadVerdict verdict;
    auto it = request.headers.find("x-melodane-token");
    if (it == request.headers.end() || !same_token(it->second, token)) {
        verdict.refusal = status_only(403, "Forbidden");
        return verdict;
    }
    const std::string path = path_of(request);
    const std::string& method = request.method;
    bool allowed = method == "GET" || method == "HEAD";
    if (path == "/__dialog") {
        allowed = method == "GET" || method == "POST";
        verdict.max_body = kMaxOtherBody;
    } else if (path.starts_with(kInvoke)) {
        allowed = method == "POST";
        verdict.max_body = kMaxCommandBody;
    } else if (path.starts_with(kAsset)) {
        allowed = method == "GET";
    }
    if (!allowed) verdict.refusal = status_only(405, "Method Not Allowed");
    return verdict;
}

// Routes a request whose head check_head has let through.
HttpResponse handle(const HttpRequest& request, const AppHandle& app, ScriptedDialogs& dialogs) {
    const std::string path = path_of(request);
    if (path == "/__dialog") return dialog_script(request, dialogs);
    if (path == "/__commands") return command_list();
    if (path.starts_with(kInvoke)) {
        const std::string command = percent_decode(path.substr(kInvoke.size()));
        if (command == "__dialog_open") return shell_dialog(request.body, dialogs);
        if (command == "__shell_open") return shell_open(request.body);
        return invoke(command, request.body, app);
    }
    if (path.starts_with(kAsset)) return streamed_asset(path.substr(kAsset.size()), request);
    auto file = serve_embedded(path);
    if (!file) return status_only(404, "Not Found");
    HttpResponse response;
    response.headers["Content-Type"] = file->content_type;
    response.body = std::move(file->bytes);
    return response;
}

int run(int argc, char** argv) {
    int port = 0;
    // The media lane's workers; by default as many as the program would have here.
    unsigned lane_workers = media_lane_size();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--media-lane") == 0 && i + 1 < argc &&
                   std::atoi(argv[i + 1]) > 0) {
            lane_workers = static_cast<unsigned>(std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: melodane-testhost [--port N] [--media-lane WORKERS]\n";
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // The announcement stays the first line; the start-up lines follow it, and requests, which
    // wait in the listening queue meanwhile, are answered only once start-up has run.
    HttpServer server;
    const int bound = server.listen(port);
    if (bound < 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const Result<std::string> made_token = random_token();
    if (!made_token) {
        std::cerr << made_token.error() << "\n";
        return 1;
    }
    const std::string token = *made_token;
    std::printf("listening http://127.0.0.1:%d/ token %s\n", bound, token.c_str());
    std::fflush(stdout);

    auto folders = find_user_folders();
    if (!folders) {
        std::fprintf(stderr, "%s\n", folders.error().c_str());
        return 101;
    }
    auto started = setup_core(*folders);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 101;
    }
    static StartupState state = std::move(started).value();

    static TaskPool pool;
    static TaskPool media_lane(lane_workers);
    static AppHandle app;
    static ScriptedDialogs dialogs;
    static std::unique_ptr<platform::CredentialStore> credentials =
        platform::make_system_credential_store();
    static std::unique_ptr<platform::Opener> opener = platform::make_system_opener();
    app.pool = &pool;
    app.media_lane = &media_lane;
    app.dialogs = &dialogs;
    app.credentials = credentials.get();
    app.opener = opener.get();
    app.db = state.db.get();
    app.folders = std::move(folders).value();
    // Ends the host a moment later, so that the answer to `close` still reaches the page.
    app.request_exit = [](int code) {
        std::thread([code] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::fflush(stdout);
            std::_Exit(code);
        }).detach();
    };

    server.serve([&token](const HttpRequest& request) { return check_head(request, token); },
                 [](const HttpRequest& request) { return handle(request, app, dialogs); });
}

}  // namespace
}  // namespace melodane::testhost

int main(int argc, char** argv) {
    return melodane::testhost::run(argc, argv);
}
