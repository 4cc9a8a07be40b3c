#pragma once

#include <webkit2/webkit2.h>

namespace melodane::shell {

// Registers the application-internal origin on the web context: the embedded front end and the
// asset protocol, on a scheme that is secure (so pages get every web platform feature) and CORS
// enabled (so pages load fragments with fetch and XHR). It is not registered as local: that
// would make fetch and XHR on it fail.
void register_app_origin(WebKitWebContext* context);

}  // namespace melodane::shell
