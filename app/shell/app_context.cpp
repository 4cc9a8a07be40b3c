#include "app/shell/app_context.h"

#include "base/embedded_files.h"

#include <stdexcept>

namespace melodane::shell {

AppContext build_app_context() {
    AppContext context;
    context.product_name = "Melodane";
    context.version = "1.0.8";
    context.identifier = "Tessaro.Melodane";
    context.description = "Melodane - AI音乐创作工具";
    context.window = WindowConfig{"main", "index.html", "Melodane", 1200, 800};
    // A build without its front end would open an empty window; refuse to start instead.
    if (!read_embedded("/" + context.window.page)) {
        throw std::runtime_error("the embedded front end has no " + context.window.page);
    }
    return context;
}

}  // namespace melodane::shell
