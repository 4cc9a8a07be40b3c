#include "app/shell/app_main.h"

#include "app/shell/gtk_dialogs.h"
#include "app/shell/main_thread.h"
#include "app/shell/shell.h"
#include "app/shell/window.h"
#include "base/random_token.h"
#include "files/locations.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace melodane::shell {
namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;

int fail_start(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stdout);
    return 101;
}

ShellOptions read_options(int argc, char** argv) {
    ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    }
    return options;
}

struct ContextJob {
    std::optional<AppContext> context;
    std::string error;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = build_app_context();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

// The application context is built on a thread of its own with a large stack, while the main
// thread waits for it.
Result<AppContext> build_context_on_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStackSize);
    ContextJob job;
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        return Error{std::string("unable to create thread with 8MiB stack: ") +
                     std::strerror(created)};
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        return Error{"the generated application context failed during creation: " + job.error};
    }
    return std::move(*job.context);
}

gboolean exit_now(gpointer code) {
    end_process(GPOINTER_TO_INT(code));
}

// Ends the program from the event loop, from whichever thread asks.
void request_exit(int code) {
    g_idle_add_full(G_PRIORITY_HIGH, exit_now, GINT_TO_POINTER(code), nullptr);
}

gboolean on_main_window_close(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Shell*>(data)->app.request_exit(0);
    return TRUE;
}

// The setup hook: the start-up steps of the core, then the window's size and place, then the
// close handler. A failure ends start-up.
Status setup_app(Shell& shell) {
    auto started = setup_core(shell.app.folders);
    if (!started) return Error{started.error()};
    shell.state = std::move(started).value();
    shell.app.db = shell.state.db.get();
    fit_window_to_monitor(shell.window);
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_main_window_close), &shell);
    return success();
}

gboolean on_loop_ready(gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    create_main_window(shell);
    Status set_up = setup_app(shell);
    if (!set_up) end_process(fail_start(set_up.error()));
    return G_SOURCE_REMOVE;
}

}  // namespace

int app_main(int argc, char** argv) {
    // Line-buffered, so that no log line is lost when the program ends with _exit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The web view's script engine otherwise collects its young objects apart from the old. The
    // video maker's frames are large texts that live for a batch, long enough to be counted old
    // by a young collection, and so pile up by the hundred megabytes until the engine's next whole
    // collection. Whole collections of these small pages cost little. Set before any thread runs,
    // so that the web processes inherit it; a value the user set is kept.
    g_setenv("JSC_useGenerationalGC", "false", FALSE);

    // The shell lives as long as the process; it is never destroyed (see end_process).
    Shell& shell = *new Shell;
    shell.options = read_options(argc, argv);
    // 1. The facilities in their order: link opening, then dialogs; then the handler's needs.
    shell.opener = platform::make_system_opener();
    shell.dialogs = std::make_unique<GtkDialogs>([&shell] { return shell.window; });
    shell.credentials = platform::make_system_credential_store();
    shell.pool = std::make_unique<TaskPool>();
    shell.media_lane = std::make_unique<TaskPool>(media_lane_size());
    shell.app.credentials = shell.credentials.get();
    shell.app.opener = shell.opener.get();
    shell.app.dialogs = shell.dialogs.get();
    shell.app.pool = shell.pool.get();
    shell.app.media_lane = shell.media_lane.get();
    shell.app.request_exit = request_exit;
    auto token = random_token();
    if (!token) return fail_start(token.error());
    shell.token = std::move(token).value();

    // 2. The application context.
    auto context = build_context_on_thread();
    if (!context) return fail_start(context.error());
    shell.context = std::move(context).value();

    // 3. The application.
    if (!gtk_init_check(&argc, &argv)) {
        return fail_start("cannot run the application: the display cannot be opened");
    }
    g_set_prgname("melodane");
    g_set_application_name(shell.context.product_name.c_str());
    // Every page is dark; the dialogs and the lists GTK draws for the pages' selects match them.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    auto assets = AssetServer::create(std::string(kOrigin));
    if (!assets) return fail_start("cannot run the application: " + assets.error());
    shell.assets = std::move(assets).value();
    auto folders = find_user_folders();
    if (!folders) return fail_start(folders.error());
    shell.app.folders = std::move(folders).value();
    Status built = build_web_context(shell);
    if (!built) return fail_start("cannot run the application: " + built.error());

    // 4. The event loop; the window and the setup hook come as soon as it runs.
    g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, &shell, nullptr);
    gtk_main();
    end_process(0);
}

}  // namespace melodane::shell
