#!/usr/bin/env bash
# The cost of one synchronous command call through the test host.
set -euo pipefail
node "$(dirname "$0")/testhost.bench.mjs" "${BUILD_DIR}/tools/testhost/melodane-testhost"
