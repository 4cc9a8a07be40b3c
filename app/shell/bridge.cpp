#include "app/shell/bridge.h"

#include "app/command_table.h"
#include "app/shell/gtk_dialogs.h"
#include "app/shell/main_thread.h"
#include "app/shell/page_scripts.h"
#include "base/json.h"
#include "base/prefault.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace melodane::shell {
namespace {

// A reply still owed to the page, with the script context its message came in. The answer
// value must live in that context: a context of the program's own keeps a second script engine
// in this process, whose strings the reply's conversion mixes with WebKit's and later frees
// under it, which crashed the program after a few document loads.
struct PageReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

PageReply keep_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
    return {webkit_script_message_reply_ref(reply),
            JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
}

void release(PageReply owed) {
    webkit_script_message_reply_unref(owed.reply);
    g_object_unref(owed.context);
}

void return_json(PageReply owed, const std::string& json) {
    JSCValue* value = jsc_value_new_string(owed.context, json.c_str());
    webkit_script_message_reply_return_value(owed.reply, value);
    g_object_unref(value);
    release(owed);
}

void return_error(PageReply owed, const std::string& text) {
    webkit_script_message_reply_return_error_message(owed.reply, text.c_str());
    release(owed);
}

// A command's answer channel into the page. Answers from pool tasks are carried over to the main
// thread, the only one that may touch WebKit.
class ScriptReply : public Reply {
  public:
    explicit ScriptReply(PageReply reply) : m_reply(reply) {}

    void resolve(std::string json) override {
        run_on_main([reply = m_reply, json = std::move(json)] { return_json(reply, json); });
    }
    void reject(std::string text) override {
        run_on_main([reply = m_reply, text = std::move(text)] { return_error(reply, text); });
    }

  private:
    PageReply m_reply;
};

std::optional<std::string> text_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    g_object_unref(value);
    return text;
}

bool bool_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    const bool result = jsc_value_to_boolean(value);
    g_object_unref(value);
    return result;
}

// The text of a string value, NUL bytes and all.
std::string string_bytes(JSCValue* value) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text;
    text.reserve(size);
    ready_room(text, 0, size);
    text.assign(data, size);
    g_bytes_unref(bytes);
    return text;
}

// A number as reading its JSON text gives it: a whole number as an integer, anything else as a
// double. The page posts whole numbers only up to 2^53, where the JSON text is exact.
Json number_value(double number) {
    if (std::trunc(number) == number && std::fabs(number) <= 0x1p53) {
        // -0 is written "0", so it is read as the unsigned 0.
        if (number >= 0) return static_cast<uint64_t>(number);
        return static_cast<int64_t>(number);
    }
    return number;
}

// A plain array of texts, as the page posts a batch of video frames.
Json texts_value(JSCValue* array) {
    Json list = Json::array();
    JSCValue* length = jsc_value_object_get_property(array, "length");
    const auto count = static_cast<guint>(jsc_value_to_double(length));
    g_object_unref(length);
    for (guint index = 0; index < count; ++index) {
        JSCValue* item = jsc_value_object_get_property_at_index(array, index);
        list.push_back(jsc_value_is_string(item) ? Json(string_bytes(item)) : Json());
        g_object_unref(item);
    }
    return list;
}

Json field_value(JSCValue* value) {
    if (jsc_value_is_string(value)) return string_bytes(value);
    if (jsc_value_is_array(value)) return texts_value(value);
    if (jsc_value_is_boolean(value)) return static_cast<bool>(jsc_value_to_boolean(value));
    if (jsc_value_is_number(value)) return number_value(jsc_value_to_double(value));
    return nullptr;
}

// The arguments the page posted as a plain object of texts, numbers, booleans, nulls and arrays
// of texts.
Json record_arguments(JSCValue* record) {
    Json object = Json::object();
    gchar** keys = jsc_value_object_enumerate_properties(record);
    for (gchar** key = keys; key != nullptr && *key != nullptr; ++key) {
        JSCValue* value = jsc_value_object_get_property(record, *key);
        object[*key] = field_value(value);
        g_object_unref(value);
    }
    g_strfreev(keys);
    return object;
}

void invoke(Shell& shell, JSCValue* message, WebKitScriptMessageReply* reply) {
    std::string name = text_property(message, "command").value_or("");
    CallArgs args;
    if (bool_property(message, "bytes")) {
        args.bytes_payload = true;
    } else {
        JSCValue* given = jsc_value_object_get_property(message, "args");
        if (jsc_value_is_string(given)) {
            args.object = Json::parse(string_bytes(given), nullptr, false);
            if (args.object.is_discarded()) args.object = Json();
        } else if (jsc_value_is_object(given)) {
            args.object = record_arguments(given);
        } else {
            args.object = Json();
        }
        g_object_unref(given);
    }
    auto channel = AnswerChannel(std::make_unique<ScriptReply>(keep_reply(reply, message)), name);
    handle_call(CommandCall{std::move(name), std::move(args), std::move(channel)}, shell.app);
}

platform::OpenDialogOptions dialog_options(const Json& given) {
    platform::OpenDialogOptions options;
    if (!given.is_object()) return options;
    options.directory = given.value("directory", false) == true;
    options.multiple = given.value("multiple", false) == true;
    if (auto title = given.find("title"); title != given.end() && title->is_string()) {
        options.title = title->get<std::string>();
    }
    auto filters = given.find("filters");
    if (filters == given.end() || !filters->is_array()) return options;
    for (const Json& each : *filters) {
        if (!each.is_object()) continue;
        platform::FileFilter filter;
        filter.name = each.value("name", std::string());
        for (const Json& extension : each.value("extensions", Json::array())) {
            if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
        }
        options.filters.push_back(std::move(filter));
    }
    return options;
}

void open_dialog(Shell& shell, JSCValue* message, WebKitScriptMessageReply* reply) {
    const Json given =
        Json::parse(text_property(message, "options").value_or("{}"), nullptr, false);
    const platform::OpenDialogOptions options = dialog_options(given);
    show_open_dialog(shell.window, options,
                     [reply = keep_reply(reply, message),
                      multiple = options.multiple](std::vector<std::string> paths) {
                         if (paths.empty()) return return_json(reply, "null");
                         if (!multiple) return return_json(reply, write_string(paths.front()));
                         Json list = Json::array();
                         for (std::string& path : paths) list.push_back(std::move(path));
                         return_json(reply, write_compact(list));
                     });
}

void open_outside(Shell& shell, JSCValue* message, WebKitScriptMessageReply* reply) {
    const std::string address = text_property(message, "address").value_or("");
    const PageReply owed = keep_reply(reply, message);
    if (!platform::may_open_outside(address)) {
        return return_error(owed, "not allowed to open " + address);
    }
    Status opened = shell.opener->open(address);
    if (!opened) return return_error(owed, opened.error());
    return_json(owed, "null");
}

bool from_app_document(Shell& shell, JSCValue* message) {
    if (!jsc_value_is_object(message)) return false;
    if (text_property(message, "token") != shell.token) return false;
    const char* shown = webkit_web_view_get_uri(shell.view);
    return shown != nullptr && std::string_view(shown).starts_with(app_url(""));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (!from_app_document(shell, message)) {
        webkit_script_message_reply_return_error_message(reply, "not allowed");
        return TRUE;
    }
    const std::string kind = text_property(message, "kind").value_or("");
    if (kind == "invoke") {
        invoke(shell, message, reply);
    } else if (kind == "dialog") {
        open_dialog(shell, message, reply);
    } else if (kind == "open") {
        open_outside(shell, message, reply);
    } else if (kind == "alert") {
        show_message(shell.window, text_property(message, "text").value_or(""));
        return_json(keep_reply(reply, message), "null");
    } else {
        webkit_script_message_reply_return_error_message(reply, "unknown message");
    }
    return TRUE;
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

void install_bridge(Shell& shell) {
    // The two facilities first, in the order they are switched on, then the bridge itself.
    add_script(shell.content, link_opening_script(shell.token));
    add_script(shell.content, alert_script(shell.token));
    add_script(shell.content, host_bridge_script(shell.token, shell.assets->base_url()));
    webkit_user_content_manager_register_script_message_handler_with_reply(
        shell.content, kMessageHandler, nullptr);
    g_signal_connect(
        shell.content,
        (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
        G_CALLBACK(on_message), &shell);
}

}  // namespace melodane::shell
