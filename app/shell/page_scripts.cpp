/*
 * Builds the JavaScript that the shell injects into its pages. Each public function passes one
 * body to wrap, which puts the shared prelude in front of it and fills in the token, so the bodies
 * can use the prelude's post and errorText. Messages then go through post, which stamps the token
 * on them and returns a promise for the native reply.
 */
#include "app/shell/page_scripts.h"

namespace melodane::shell {
namespace {

// Shared opening of every script: stop unless this is the app origin's top document, then keep
// a private way to post messages that a page script cannot swap out later.
constexpr std::string_view kPrelude = R"JS(
  if (window.top !== window || location.protocol !== 'melodane:' || location.host !== 'app') return;
  const handler = window.webkit.messageHandlers.melodane;
  const postMessage = handler.postMessage.bind(handler);
  // Every message is a fresh object literal, so the token is simply added to it.
  const post = (message) => {
    message.token = '@TOKEN@';
    return postMessage(message);
  };
  const errorText = (error) =>
    typeof error === 'string' ? error : error && 'message' in error ? String(error.message) : String(error);
)JS";

// The body may not exist yet when this runs, so the listener waits for DOMContentLoaded while the
// document is loading. closest('a') also catches clicks on an element nested in a link. Since
// link.href is already resolved, a relative link yields a melodane: address, fails the pattern and
// keeps its normal behaviour.
constexpr std::string_view kLinkOpening = R"JS(
  const opensOutside = (link) =>
    link.target === '_blank' && /^(https?:\/\/|mailto:|tel:)/.test(link.href || '');
  const onClick = (event) => {
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || !opensOutside(link)) return;
    event.preventDefault();
    post({ kind: 'open', address: link.href }).catch(() => {});
  };
  const start = () => document.body && document.body.addEventListener('click', onClick);
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start, { once: true });
  } else {
    start();
  }
)JS";

// Checking arguments.length keeps alert() empty, while alert(undefined) still shows "undefined".
// The reply is ignored, so a failed post leaves no unhandled rejection.
constexpr std::string_view kAlert = R"JS(
  window.alert = function alert(message) {
    post({ kind: 'alert', text: arguments.length ? String(message) : '' }).catch(() => {});
  };
)JS";

// The native side gets args either as an object or as JSON text. For example, {n: 1.5} is posted
// as a record, while {n: 1, o: {c: 2}} becomes text because of the nested object. Missing args
// count as {}. The record has no prototype, so a key such as __proto__ stays plain data. Replies
// must be JSON text, and failures reject with a string, not an Error. assetUrl encodes slashes
// too: "/a b" becomes "%2Fa%20b".
constexpr std::string_view kHostBridge = R"JS(
  const request = (message) =>
    post(message).then((text) => JSON.parse(text), (error) => { throw errorText(error); });
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  // Nearly every call's arguments are a plain object of texts, finite numbers, booleans, nulls
  // and plain arrays of texts. (Whole numbers beyond 2^53 are left out: their JSON text is not
  // their exact value.) Such an object is posted as it is, so that a long text, or a batch of
  // video frames, is not copied into one JSON text and read back out of it; the program reads it
  // into the same values the JSON text would give. Anything else travels as its JSON text.
  const isText = (value) => typeof value === 'string' && value.isWellFormed();
  const isTexts = (value) => Array.isArray(value) && Object.getPrototypeOf(value) === Array.prototype &&
    Object.keys(value).length === value.length && value.every(isText);
  const asRecord = (args) => {
    if (args === null || typeof args !== 'object') return null;
    const prototype = Object.getPrototypeOf(args);
    if ((prototype !== Object.prototype && prototype !== null) || 'toJSON' in args) return null;
    const record = Object.create(null);
    for (const key of Object.keys(args)) {
      const value = args[key];
      const fits = value === null || typeof value === 'boolean' ||
        (typeof value === 'number' && Number.isFinite(value) &&
          (Number.isSafeInteger(value) || !Number.isInteger(value))) ||
        isText(value) || isTexts(value);
      if (!fits || !key.isWellFormed() || key.includes('\0')) return null;
      record[key] = value;
    }
    return record;
  };
  window.hostBridge = {
    invoke(command, args) {
      const bytes = isBytes(args);
      const given = args === undefined ? {} : args;
      const record = bytes ? null : asRecord(given);
      return request({
        kind: 'invoke',
        command: String(command),
        args: bytes ? '{}' : record || JSON.stringify(given),
        bytes,
      });
    },
    assetUrl(path) {
      return '@ASSET_BASE@' + encodeURIComponent(String(path));
    },
    dialog: {
      open(options) {
        return request({ kind: 'dialog', options: JSON.stringify(options || {}) });
      },
    },
    shell: {
      open(address) {
        return request({ kind: 'open', address: String(address) });
      },
    },
  };
)JS";

// The enclosing function makes the prelude's early return legal and keeps its constants out of the
// page's global scope. The token lands inside a single-quoted literal unescaped, so it must hold
// no quote, backslash or line break.
std::string wrap(std::string_view body, std::string_view token) {
    std::string script = "(() => {\n'use strict';";
    script += kPrelude;
    script += body;
    script += "})();\n";
    const std::string_view placeholder = "@TOKEN@";
    // Only the first placeholder is replaced, which is the one in the prelude; without one,
    // replace would throw std::out_of_range.
    script.replace(script.find(placeholder), placeholder.size(), token);
    return script;
}

}  // namespace

std::string link_opening_script(std::string_view token) {
    return wrap(kLinkOpening, token);
}
std::string alert_script(std::string_view token) {
    return wrap(kAlert, token);
}
std::string host_bridge_script(std::string_view token, std::string_view asset_base) {
    std::string script = wrap(kHostBridge, token);
    const std::string_view placeholder = "@ASSET_BASE@";
    // The base is also inserted unescaped into a single-quoted literal, and paths are appended to
    // it directly, so it must already end where the encoded path begins.
    script.replace(script.find(placeholder), placeholder.size(), asset_base);
    return script;
}

}  // namespace melodane::shell
