#pragma once

#include "app/asset_protocol.h"

#include <gio/gio.h>

namespace melodane::shell {

// A GInputStream that reads an asset answer's body as the web view asks for it, so a range of a
// long file is never read whole into memory. The stream owns the answer.
GInputStream* asset_body_stream(AssetAnswer answer);

}  // namespace melodane::shell
