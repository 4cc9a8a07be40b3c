#include "app/shell/main_thread.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>

namespace melodane::shell {
namespace {

gboolean run_once(gpointer data) {
    auto* function = static_cast<std::function<void()>*>(data);
    (*function)();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void run_on_main(std::function<void()> function) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once,
                               new std::function<void()>(std::move(function)), destroy);
}

void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Static destructors would join the worker pool and wait for running tasks; skip them.
    ::_exit(code);
}

}  // namespace melodane::shell
