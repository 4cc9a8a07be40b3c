/*
 * Runs one HTTP exchange through libcurl and returns either a reply or a failure with the stage it
 * broke off in. perform_http checks the headers, makes a handle, builds the header list and, for a
 * file, the form, then sets the options and blocks until the transfer ends. Meanwhile on_header
 * and on_body fill a Progress, whose flag later sorts an error into sending or reading. libcurl
 * keeps pointers to the header list, the form, the body and the Progress, so all of them must
 * outlive curl_easy_perform.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace melodane {
namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using ListPtr = std::unique_ptr<curl_slist, ListFree>;
using MimePtr = std::unique_ptr<curl_mime, MimeFree>;

// libcurl's global set-up is not thread-safe; it runs once, before the first handle.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower: A, 0x41, becomes 0x61. The neighbours @ and [
    // become 0x60 and 0x7B, just outside a to z, and bytes from 0x80 up stay above z.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// What the transfer has seen of the answer heads, to tell a sending failure from a reading one.
struct Progress {
    std::string body;
    long last_status = 0;
    bool last_has_location = false;
    bool final_head_done = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* progress = static_cast<Progress*>(user);
    progress->body.append(data, size * count);
    progress->final_head_done = true;
    // Returning any count other than the one delivered makes libcurl abort the transfer.
    return size * count;
}

// A head ends with an empty line. It is the final one unless it is informational (1xx) or a
// redirect that the client will follow.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* progress = static_cast<Progress*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // For HTTP/1.1 200 OK the space is at 8 and the three characters from 9 on give 200. They
        // are copied into a std::string first, since strtol needs a closing NUL and the line comes
        // only with a length.
        const size_t space = line.find(' ');
        progress->last_status =
            space == std::string_view::npos
                ? 0
                : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        // A Location seen in an earlier head must not count for this one, or a final answer after
        // a redirect could be misjudged.
        progress->last_has_location = false;
    } else if (line.size() > 9 && curl_strnequal(line.data(), "location:", 9)) {
        progress->last_has_location = true;
    } else if (line == "\r\n" || line == "\n") {
        const long status = progress->last_status;
        // A 302 with Location leaves the flag down, as another head is to follow. A 304 without
        // one is the final answer and raises it, and so does a 404. A 100 fails the test for 200
        // below.
        const bool redirect = status >= 300 && status < 400 && progress->last_has_location;
        if (status >= 200 && !redirect) progress->final_head_done = true;
    }
    return size * count;
}

void set_limits(CURL* handle, const HttpLimits& limits) {
    if (limits.total.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    }
    if (limits.connect.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect.count()));
    }
    if (limits.low_speed_bytes > 0 && limits.low_speed_time.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits.low_speed_time.count()));
    }
}

// libcurl adds a form content type to a plain body and an Expect header to large ones; the page
// decides about its own headers, so both are switched off unless the page sent them itself.
Result<ListPtr> build_header_list(const OutgoingRequest& outgoing) {
    curl_slist* raw = nullptr;
    // On failure curl_slist_append leaves the old list whole, so raw is replaced only on success.
    // The part built so far then goes to the ListPtr below, which frees it on the error path too.
    auto append = [&raw](const std::string& line) {
        curl_slist* next = curl_slist_append(raw, line.c_str());
        if (next == nullptr) return false;
        raw = next;
        return true;
    };
    bool ok = true;
    bool has_type = false;
    for (const HttpHeader& header : outgoing.headers) {
        if (curl_strequal(header.name.c_str(), "content-type")) has_type = true;
        // "Name;" is libcurl's way of sending a header whose value is empty.
        ok = ok &&
             append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    // A name and colon with no value tell libcurl to leave that header out. With a file the line
    // is omitted, as libcurl must write the multipart type and its boundary itself.
    if (!has_type && !outgoing.file) ok = ok && append("Content-Type:");
    ok = ok && append("Expect:");
    ListPtr list(raw);
    if (!ok) return Error{"out of memory"};
    return list;
}

void set_method_and_body(CURL* handle, const OutgoingRequest& outgoing) {
    if (outgoing.method == "POST") {
        // POST by its own option, so that a 301, 302 or 303 turns it into a GET as browsers do.
        // libcurl keeps a pointer to the body, not a copy: it must be the caller's own bytes.
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // The explicit size lets a body hold NUL bytes. Without a body the size is 0 and the data
        // an empty string, since a null pointer would make libcurl ask a read callback for the
        // data.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(outgoing.body ? outgoing.body->size() : 0));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, outgoing.body ? outgoing.body->data() : "");
        return;
    }
    // A body given with any other method, GET included, is sent under that method's name.
    if (outgoing.method != "GET" || outgoing.body) {
        // POSTFIELDS, set below, turns the request into a POST inside libcurl; the custom name is
        // what keeps a PUT, or a GET with a body, under its own name.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, outgoing.method.c_str());
    }
    if (outgoing.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(outgoing.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, outgoing.body->data());
    }
}

Result<MimePtr> build_form(CURL* handle, const FilePart& file) {
    MimePtr mime(curl_mime_init(handle));
    if (!mime) return Error{"out of memory"};
    curl_mimepart* part = curl_mime_addpart(mime.get());
    // These libcurl calls copy what they are given, so the form does not depend on file
    // afterwards. The form owns its part, and an early return frees both.
    if (part == nullptr || curl_mime_name(part, file.field.c_str()) != CURLE_OK ||
        curl_mime_data(part, file.bytes.data(), file.bytes.size()) != CURLE_OK ||
        curl_mime_filename(part, file.file_name.c_str()) != CURLE_OK ||
        curl_mime_type(part, file.mime_type.c_str()) != CURLE_OK) {
        return Error{"cannot build the multipart form"};
    }
    return mime;
}

std::string describe(CURLcode code, const char* detail) {
    if (detail != nullptr && detail[0] != '\0') return detail;
    return curl_easy_strerror(code);
}

}  // namespace

std::optional<std::string> header_problem(const HttpHeader& header) {
    if (header.name.empty()) return "empty header name";
    for (unsigned char c : header.name) {
        if (!is_token_char(c)) return "invalid header name \"" + header.name + "\"";
    }
    // The length 3 is needed: without it the string_view would end before the NUL, and NUL would
    // not be searched for.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return "invalid value of header \"" + header.name + "\"";
    }
    return std::nullopt;
}

HttpOutcome perform_http(const OutgoingRequest& outgoing) {
    HttpOutcome outcome;
    auto fail = [&outcome](HttpStage stage, std::string message) {
        outcome.failure = HttpFailure{stage, std::move(message)};
        return outcome;
    };
    for (const HttpHeader& header : outgoing.headers) {
        // Runs before the handle exists, so one bad header means that nothing is sent.
        if (auto problem = header_problem(header)) return fail(HttpStage::Send, *problem);
    }
    init_curl_once();
    EasyPtr handle(curl_easy_init());
    if (!handle) return fail(HttpStage::Setup, "cannot create a libcurl handle");
    CURL* h = handle.get();

    Result<ListPtr> headers = build_header_list(outgoing);
    if (!headers) return fail(HttpStage::Setup, headers.error());
    MimePtr form;
    if (outgoing.file) {
        Result<MimePtr> built = build_form(h, *outgoing.file);
        if (!built) return fail(HttpStage::Setup, built.error());
        form = std::move(built).value();
    }

    Progress progress;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, outgoing.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &progress);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &progress);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
    if (!outgoing.user_agent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, outgoing.user_agent.c_str());
    if (form) {
        // A form is a POST by itself, so the method and body of a request with a file are not
        // looked at.
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    } else {
        set_method_and_body(h, outgoing);
    }
    set_limits(h, outgoing.limits);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // A refused connection finds the flag down and reports Send; a stall halfway through the
        // body finds it up and reports Read.
        const HttpStage stage = progress.final_head_done ? HttpStage::Read : HttpStage::Send;
        return fail(stage, describe(code, error_text));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* content_type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
    HttpReply reply;
    // A 404 or 500 lands here as well, since libcurl is not told to treat such answers as errors;
    // judging the status is left to the caller.
    reply.status = static_cast<uint16_t>(status);
    // libcurl owns the pointer and gives null when the answer had no content type, so the text is
    // copied before the handle goes.
    reply.content_type = content_type != nullptr ? content_type : "";
    reply.body = std::move(progress.body);
    outcome.reply = std::move(reply);
    return outcome;
}

}  // namespace melodane
