/*
 * Checks the HTTP server that gives local files to the app's pages, at two levels. The fixture's
 * tests call answer_asset_request directly with a fixed host, secret and page origin, so no socket
 * is involved. The later tests create a real server, take its host, port and secret path out of
 * base_url, and talk to it over loopback with hand-written requests. Together they cover who is
 * refused and with which status, who may read an answer, how bodies are streamed, and how long the
 * server lives.
 */
#include "app/asset_server.h"

#include "tests/support/call.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace melodane {
namespace {

// Nothing listens here: the value is both the host that the fixture expects and the Host header it
// sends by default.
constexpr const char* kHost = "127.0.0.1:4000";
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";
constexpr const char* kPageOrigin = "melodane://app";

// Gives the whole body, whether the response holds it as text or hands it out through a reader. A
// read may give less than was asked, hence the loop. When the reader ends early the result is cut
// to what came, so a short body shows up as a difference instead of being padded with NULs.
std::string body_of(HttpResponse& response) {
    if (!response.read_body) return response.body;
    std::string body(response.body_length, '\0');
    uint64_t done = 0;
    while (done < body.size()) {
        const int64_t n = response.read_body(body.data() + done, body.size() - done);
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    return body.substr(0, done);
}

// Each test gets a fresh directory with one ten-byte file. `song` is that file's absolute path,
// encoded so that it fits into a single segment of an address.
class AssetServerRequests : public testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(dir / "歌 #1.mp3", std::ios::binary) << "0123456789";
        song = test::percent_encode((dir / "歌 #1.mp3").string());
    }

    HttpResponse ask(std::string method, std::string target,
                     std::map<std::string, std::string> headers = {}) {
        // Adds the header only when the case brings none, so a case with an empty host really
        // sends it empty. The names in the map are lower case.
        headers.try_emplace("host", kHost);
        HttpRequest request{std::move(method), std::move(target), std::move(headers), ""};
        return answer_asset_request(request, {kHost, kSecret, kPageOrigin});
    }

    test::TempDir dir;
    std::string song;
};

// Everything but `/<secret>/<one encoded absolute path>` on the expected host is refused before
// any file is looked at.
TEST_F(AssetServerRequests, RefusesEveryOtherAddress) {
    const std::string secret = kSecret;
    struct Case {
        std::string target;
        std::map<std::string, std::string> headers;
        int status;
    };
    // The secret is tried one character short, one character long, and wrong at the right length,
    // so neither a matching start nor a matching length is enough. A wrong host gives 403 and a
    // wrong secret 404. A query and a fragment after the path are ignored. "etc%2Fpasswd" decodes
    // to a relative path, hence its 403.
    const std::vector<Case> cases = {
        {"/" + secret + "/" + song, {}, 200},
        {"/" + secret + "/" + song + "?t=1#x", {}, 200},
        {"/" + secret + "/" + song, {{"host", "evil.example:4000"}}, 403},
        {"/" + secret + "/" + song, {{"host", ""}}, 403},
        {"/" + song, {}, 404},
        {"/" + secret.substr(1) + "/" + song, {}, 404},
        {"/" + secret + "0/" + song, {}, 404},
        {"/" + std::string(32, '0') + "/" + song, {}, 404},
        {"/" + secret, {}, 404},
        {"/" + secret + "/", {}, 404},
        {"/", {}, 404},
        {"http://127.0.0.1:4000/" + secret + "/" + song, {}, 404},
        // The path must come as one segment; a path with its slashes left in is not an asset.
        {"/" + secret + "/" + (dir / "歌 #1.mp3").string(), {}, 404},
        {"/" + secret + "//etc/passwd", {}, 404},
        // The asset protocol's own refusals still apply behind the secret.
        {"/" + secret + "/etc%2Fpasswd", {}, 403},
        {"/" + secret + "/" + song + ".gone", {}, 404},
    };
    for (const Case& c : cases) {
        HttpResponse response = ask("GET", c.target, c.headers);
        EXPECT_EQ(response.status, c.status) << c.target;
        if (c.status != 200) {
            EXPECT_EQ(body_of(response), "") << c.target;
        }
    }
}

TEST_F(AssetServerRequests, AnswersFilesRangesAndHead) {
    const std::string target = "/" + std::string(kSecret) + "/" + song;
    HttpResponse whole = ask("GET", target);
    EXPECT_EQ(whole.headers["Content-Type"], "audio/mpeg");
    EXPECT_EQ(body_of(whole), "0123456789");

    HttpResponse part = ask("GET", target, {{"range", "bytes=2-4"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.headers["Content-Range"], "bytes 2-4/10");
    EXPECT_EQ(body_of(part), "234");

    // The file ends at offset 9, so a range from 20 cannot be met.
    EXPECT_EQ(ask("GET", target, {{"range", "bytes=20-"}}).status, 416);
    HttpResponse head = ask("HEAD", target);
    EXPECT_EQ(head.status, 200);
    // HEAD announces the same length as GET would.
    EXPECT_EQ(head.body_length, 10u);

    HttpResponse post = ask("POST", target);
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.headers["Allow"], "GET, HEAD, OPTIONS");
}

// The app's pages may read the answers (fetch with a Range header, pictures drawn on a canvas);
// a page of any other origin may not, even when it knows an address.
TEST_F(AssetServerRequests, LetsOnlyThePageOriginRead) {
    const std::string target = "/" + std::string(kSecret) + "/" + song;
    struct Case {
        std::string method;
        std::string origin;
        int status;
        bool allowed;
    };
    // The origin does not change the status, only whether the header that lets a browser show the
    // answer to the page is present. Even the server's own address is not the page origin.
    const std::vector<Case> cases = {
        {"GET", kPageOrigin, 200, true},
        {"GET", "", 200, false},
        {"GET", "http://127.0.0.1:4000", 200, false},
        {"GET", "https://evil.example", 200, false},
        {"OPTIONS", kPageOrigin, 204, true},
        {"OPTIONS", "https://evil.example", 204, false},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> headers;
        // An empty origin in the table stands for a request without the header, not for an empty
        // header.
        if (!c.origin.empty()) headers["origin"] = c.origin;
        HttpResponse response = ask(c.method, target, headers);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.origin;
        // Looked up with contains first, because operator[] would add an empty entry to the map
        // and make the header seem present.
        EXPECT_EQ(response.headers.contains("Access-Control-Allow-Origin"), c.allowed)
            << c.method << " " << c.origin;
        if (c.allowed) {
            EXPECT_EQ(response.headers["Access-Control-Allow-Origin"], kPageOrigin);
        }
        if (c.method == "OPTIONS" && c.allowed) {
            EXPECT_EQ(response.headers["Access-Control-Allow-Headers"], "Range");
        }
    }
}

// Sends `request` to 127.0.0.1:`port`, ends the sending side, and returns everything answered
// until the server closes the connection.
std::string send_and_read(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection gives "", which none of the callers' checks accept. MSG_NOSIGNAL below
    // keeps a connection that the server has already closed from ending the test program with
    // SIGPIPE.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[65536];
    // recv gives 0 once the server closes its side. The sending side is already shut by then,
    // which tells the server that no further request will follow.
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Over a real connection: a body longer than one piece arrives whole, a range arrives as 206,
// and two requests share one connection.
TEST(AssetServer, StreamsFilesOverLoopback) {
    test::TempDir dir;
    std::string song(700 * 1024 + 3, '\0');
    // The pattern repeats every 251 bytes, which divides no power of two, so a piece of such a
    // size that is lost, doubled or misplaced changes the body.
    for (size_t i = 0; i < song.size(); ++i) song[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(dir / "long song.mp3", std::ios::binary) << song;

    const auto server = AssetServer::create(kPageOrigin);
    ASSERT_TRUE(server) << server.error();
    const std::string base = (*server)->base_url();
    std::smatch parts;
    // The groups are the host with its port, the port alone, and the secret path with both its
    // slashes. The Host header needs the first, the connection the second, and the target the
    // third.
    ASSERT_TRUE(
        std::regex_match(base, parts, std::regex(R"(http://(127\.0\.0\.1:(\d+))(/[0-9a-f]{32}/))")))
        << base;
    const std::string host = parts[1];
    const int port = std::stoi(parts[2]);
    const std::string target =
        parts[3].str() + test::percent_encode((dir / "long song.mp3").string());

    const std::string get = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    const std::string ranged =
        "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=1000-1009\r\n\r\n";
    // Both requests go out together before any answer is read, so the server must keep the bytes
    // that follow the first head and treat them as the next request.
    const std::string answer = send_and_read(port, get + ranged);
    const size_t first_end = answer.find("\r\n\r\n");
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, first_end);
    // The body starts 4 bytes past the blank line that ends the head, and the second answer must
    // start right after the song's last byte.
    EXPECT_EQ(answer.substr(first_end + 4, song.size()), song);
    const std::string second = answer.substr(first_end + 4 + song.size());
    EXPECT_TRUE(second.starts_with("HTTP/1.1 206 Partial Content\r\n")) << second;
    EXPECT_TRUE(second.ends_with("\r\n\r\n" + song.substr(1000, 10))) << second;

    // "/" and the 32 digits of the secret make 33 characters, so substr(33) keeps the slash and
    // the encoded file behind them and only the secret is replaced.
    const std::string wrong = "GET /" + std::string(32, 'f') + target.substr(33) +
                              " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    EXPECT_TRUE(send_and_read(port, wrong).starts_with("HTTP/1.1 404")) << wrong;
}

// A request is judged by its head before a byte of its body is read: an announced body of
// 4 GiB is never waited for, and no asset request may carry one.
TEST(AssetServer, JudgesTheHeadBeforeAnyBody) {
    const auto server = AssetServer::create(kPageOrigin);
    ASSERT_TRUE(server) << server.error();
    const std::string base = (*server)->base_url();
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(base, parts, std::regex(R"(http://(127\.0\.0\.1:(\d+))(/\w+/))")));
    const std::string host = parts[1];
    const int port = std::stoi(parts[2]);
    const std::string target = parts[3].str() + "%2Fetc%2Fhostname";
    // 4294967296 is 2^32, which does not fit into 32 bits: a length cut to that size would read as
    // 0 and the GET would seem to have no body.
    const std::string huge = "Content-Length: 4294967296\r\n\r\n";
    // The cases also fix the order of the checks. A POST with a wrong host or a wrong secret gets
    // 403 or 404 rather than 405, so both come before the method; a POST to the right address gets
    // 405 rather than 413, so the method comes before the length.
    const std::pair<std::string, std::string> cases[] = {
        {"POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + huge, "HTTP/1.1 405"},
        {"GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + huge, "HTTP/1.1 413"},
        {"POST " + target + " HTTP/1.1\r\nHost: evil.example\r\n" + huge, "HTTP/1.1 403"},
        {"POST /" + std::string(32, '0') + "/x HTTP/1.1\r\nHost: " + host + "\r\n" + huge,
         "HTTP/1.1 404"},
    };
    for (const auto& [request, status] : cases) {
        EXPECT_TRUE(send_and_read(port, request).starts_with(status)) << request;
    }
}

// The server answers on after its maker has let go of it, as the program's exit handlers do while
// its serving thread still waits for connections.
TEST(AssetServer, AnswersOnAfterItsMakerLetsGo) {
    // Declared outside the block, because the address has to outlast the handle to the server,
    // which is destroyed where the block ends.
    std::string host;
    {
        const auto server = AssetServer::create(kPageOrigin);
        ASSERT_TRUE(server) << server.error();
        std::smatch parts;
        const std::string base = (*server)->base_url();
        ASSERT_TRUE(std::regex_match(base, parts, std::regex(R"(http://(127\.0\.0\.1:(\d+))/.*)")));
        host = parts[1];
    }
    const int port = std::stoi(host.substr(host.find(':') + 1));
    // Asked twice, so that the server must go on accepting connections and not just finish the
    // wait it was already in.
    for (int i = 0; i < 2; ++i) {
        // The path holds no secret, so 404 is the right answer here, and it proves that the server
        // still judges requests; with nobody listening the answer would be empty.
        EXPECT_TRUE(send_and_read(port, "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n")
                        .starts_with("HTTP/1.1 404"));
    }
}

}  // namespace
}  // namespace melodane
