#pragma once

#include <webkit2/webkit2.h>

namespace melodane::shell {

// Registers the application-internal origin on the web context: the embedded front end and the
// asset protocol, on a scheme that is secure (so pages get every web platform feature), CORS
// enabled (so pages load fragments with fetch and XHR) and local (so no outside page can load
// from it).
void register_app_origin(WebKitWebContext* context);

}  // namespace melodane::shell
