#include "net/http_commands.h"
#include "tests/net/stand_in_server.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <chrono>

namespace melodane {
namespace {

using test::StandInServer;

struct RequestCase {
    const char* name;
    std::string path;
    Json extra;  // method, headers and body as the page sends them
    // The full JSON text, or a message prefix ending in "…" when the rest depends on the transfer
    // library.
    std::string answer;
    // What the service received; empty `method` means no request may arrive.
    std::string method;
    std::map<std::string, std::string> headers_sent;
    // Headers that must not arrive, either because their value was unfit or because the client
    // should not add them unasked.
    std::vector<std::string> headers_absent;
    std::string body_sent;
};

class HttpRequestTable : public testing::TestWithParam<RequestCase> {};

// Goes through the command and not the function, so the reading of the page's arguments is tested
// too.
TEST_P(HttpRequestTable, AnswersAndSends) {
    const RequestCase& c = GetParam();
    StandInServer& server = StandInServer::instance();
    Json args = c.extra;
    args["url"] = server.url(c.path);
    // The server is shared by all rows, so this count is also the index that the row's first
    // request will get.
    const size_t before = server.request_count();

    const test::CallOutcome outcome = test::call("http_request", args);

    if (c.answer.ends_with("…")) {
        // Drops the three UTF-8 bytes of "…". The prefix is then compared with the outcome's bare
        // text, which lacks the "resolve " that summary() puts in front.
        const std::string prefix = c.answer.substr(0, c.answer.size() - 3);
        EXPECT_TRUE(outcome.text.starts_with(R"({"err":")" + prefix)) << outcome.summary();
    } else {
        EXPECT_EQ(outcome.summary(), "resolve " + c.answer);
    }
    // Refusals must happen before anything goes out, so an unchanged count is the whole check and
    // there is no request to inspect.
    if (c.method.empty()) {
        EXPECT_EQ(server.request_count(), before) << "nothing may be sent";
        return;
    }
    // Has to stop the test on failure, since the next line would index past the end of the list.
    ASSERT_GT(server.request_count(), before);
    // This is the first request of the row, not the last: for a redirect it is the one the page
    // asked for, before any further hop.
    const auto sent = server.requests()[before];
    EXPECT_EQ(sent.method, c.method);
    for (const auto& [name, value] : c.headers_sent) {
        // Stops here when the header is missing, because at() would otherwise throw instead of
        // naming it.
        ASSERT_TRUE(sent.headers.contains(name)) << name;
        EXPECT_EQ(sent.headers.at(name), value) << name;
    }
    for (const auto& name : c.headers_absent) EXPECT_FALSE(sent.headers.contains(name)) << name;
    EXPECT_EQ(sent.body, c.body_sent);
}

const Json kJsonType = {{"Content-Type", "application/json"}};

// Methods match in any case and are sent in capitals, so "pOsT" arrives as POST. Only text header
// values are sent: 5, true, null and a list are dropped, while an empty text still arrives as an
// empty header. A JSON body comes back as a value (42), other bodies as text. Refused redirects
// expect a GET because the first hop does arrive. A line break in a header name or value stops the
// request altogether, since it could smuggle in a second header.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRequestTable,
    testing::Values(
        RequestCase{"lower_case_get",
                    "/number",
                    {{"method", "get"}},
                    R"({"err":"ok","data":{"body":42,"status":200}})",
                    "GET",
                    {},
                    {},
                    ""},
        RequestCase{
            "mixed_case_post_with_text_headers_only",
            "/number",
            {{"method", "pOsT"},
             {"headers",
              {{"Content-Type", "application/json"},
               {"X-Count", 5},
               {"X-Flag", true},
               {"X-None", nullptr},
               {"X-List", {1}},
               {"accept", "application/json"},
               {"X-Empty", ""}}},
             {"body", R"({"prompt":"月光"})"}},
            R"({"err":"ok","data":{"body":42,"status":200}})",
            "POST",
            {{"content-type", "application/json"}, {"accept", "application/json"}, {"x-empty", ""}},
            {"x-count", "x-flag", "x-none", "x-list", "expect"},
            R"({"prompt":"月光"})"},
        RequestCase{"no_content_type_added",
                    "/number",
                    {{"method", "POST"}, {"body", "a=b&c"}},
                    R"({"err":"ok","data":{"body":42,"status":200}})",
                    "POST",
                    {},
                    {"content-type"},
                    "a=b&c"},
        RequestCase{"headers_not_an_object_add_nothing",
                    "/number",
                    {{"method", "GET"}, {"headers", {"X-A", "b"}}},
                    R"({"err":"ok","data":{"body":42,"status":200}})",
                    "GET",
                    {},
                    {"x-a"},
                    ""},
        RequestCase{"put_patch_delete_keep_their_name",
                    "/number",
                    {{"method", "delete"}, {"body", "{}"}},
                    R"({"err":"ok","data":{"body":42,"status":200}})",
                    "DELETE",
                    {},
                    {},
                    "{}"},
        RequestCase{"patch",
                    "/number",
                    {{"method", "Patch"}, {"body", "x"}},
                    R"({"err":"ok","data":{"body":42,"status":200}})",
                    "PATCH",
                    {},
                    {},
                    "x"},
        RequestCase{"head_is_refused",
                    "/number",
                    {{"method", "head"}},
                    R"({"err":"不支持的请求方法"})",
                    "",
                    {},
                    {},
                    ""},
        RequestCase{"empty_method_is_refused",
                    "/number",
                    {{"method", ""}},
                    R"({"err":"不支持的请求方法"})",
                    "",
                    {},
                    {},
                    ""},
        RequestCase{
            "unauthorized_json_passes_through",
            "/denied",
            {{"method", "GET"}},
            R"({"err":"ok","data":{"body":{"error":{"code":401,"message":"invalid key"}},"status":401}})",
            "GET",
            {},
            {},
            ""},
        RequestCase{"server_error_is_no_failure",
                    "/broken",
                    {{"method", "GET"}},
                    R"({"err":"ok","data":{"body":"oops","status":500}})",
                    "GET",
                    {},
                    {},
                    ""},
        RequestCase{"html_stays_text",
                    "/page",
                    {{"method", "GET"}},
                    R"({"err":"ok","data":{"body":"<html><b>hi</b></html>","status":200}})",
                    "GET",
                    {},
                    {},
                    ""},
        RequestCase{"declared_gbk_is_decoded",
                    "/gbk",
                    {{"method", "GET"}},
                    R"({"err":"ok","data":{"body":"中文","status":200}})",
                    "GET",
                    {},
                    {},
                    ""},
        RequestCase{"redirect_is_followed",
                    "/moved",
                    {{"method", "GET"}},
                    R"({"err":"ok","data":{"body":42,"status":200}})",
                    "GET",
                    {},
                    {},
                    ""},
        RequestCase{"redirect_to_ftp_is_refused",
                    "/moved-away",
                    {{"method", "GET"}},
                    "请求失败: …",
                    "GET",
                    {},
                    {},
                    ""},
        RequestCase{"redirect_to_file_is_refused",
                    "/moved-file",
                    {{"method", "GET"}},
                    "请求失败: …",
                    "GET",
                    {},
                    {},
                    ""},
        RequestCase{"header_value_with_line_break_is_refused",
                    "/number",
                    {{"method", "GET"}, {"headers", {{"X-A", "b\r\nX-Injected: 1"}}}},
                    "请求失败: …",
                    "",
                    {},
                    {},
                    ""},
        RequestCase{"header_name_with_colon_is_refused",
                    "/number",
                    {{"method", "GET"}, {"headers", {{"X-A: 1\r\nX-B", "c"}}}},
                    "请求失败: …",
                    "",
                    {},
                    {},
                    ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Only the error prefix is checked, as the reason differs by URL. Without the restriction, a file
// URL would hand the page the contents of a local file.
TEST(HttpRequest, SchemesOtherThanHttpAreNotSpoken) {
    for (const char* url :
         {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "not a url"}) {
        const ApiResponse answer =
            http_request({url, "GET", std::nullopt, std::nullopt}, request_limits());
        EXPECT_TRUE(answer.err.starts_with("请求失败: ")) << url << " → " << answer.err;
    }
}

// The server accepts the request but answers late, so the limit strikes before any reply has
// begun; hence the message for a failed request and not the one for a failed read.
TEST(HttpRequest, TimeLimitCoversTheWholeExchange) {
    HttpLimits limits = request_limits();
    limits.total = std::chrono::milliseconds(300);
    // The steady clock cannot jump when the system time is adjusted, which would spoil the
    // measured span.
    const auto start = std::chrono::steady_clock::now();
    const ApiResponse answer = http_request(
        {StandInServer::instance().url("/slow"), "GET", std::nullopt, std::nullopt}, limits);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(answer.err.starts_with("请求失败: ")) << answer.err;
    // Four times the 300 ms limit, which leaves room for a busy machine while still proving that
    // the call did not simply wait.
    EXPECT_LT(took, std::chrono::milliseconds(1200));
}

// The head has come but the body never completes: the limit strikes while reading.
TEST(HttpRequest, TimeLimitWhileReadingTheBody) {
    // The header promises 100 bytes and only the 4 of "half" follow, so the client has a valid
    // status but keeps waiting for the rest.
    const int port = test::start_stalling_peer(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nhalf", 2000);
    HttpLimits limits = request_limits();
    limits.total = std::chrono::milliseconds(300);
    const ApiResponse answer = http_request(
        {"http://127.0.0.1:" + std::to_string(port) + "/", "GET", std::nullopt, std::nullopt},
        limits);
    // The prefix differs from the test above although the limit is the same 300 ms: once the head
    // has arrived, a timeout counts as a failed read. The partial body is not passed off as an
    // answer.
    EXPECT_TRUE(answer.err.starts_with("读取响应失败: ")) << answer.err;
}

}  // namespace
}  // namespace melodane
