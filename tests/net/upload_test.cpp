#include "net/download.h"
#include "net/http_commands.h"
#include "tests/net/stand_in_server.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace melodane {
namespace {

using test::StandInServer;

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the upload reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Upload, SendsOneFilePartWithTheBearerToken) {
    test::TempDir dir;
    // The explicit length keeps the NUL bytes, and the CRLF with two dashes looks like the start
    // of a form delimiter, so a body cut at either would show.
    const std::string bytes("ID3\x04\0\0binary\r\n--tail", 21);
    write_file(dir / "voice.MP3", bytes);
    StandInServer& server = StandInServer::instance();

    const auto outcome = test::call("upload_file", {{"url", server.url("/uploaded")},
                                                    {"token", "tok-123"},
                                                    {"filePath", (dir / "voice.MP3").string()}});

    EXPECT_EQ(outcome.summary(),
              R"(resolve {"err":"ok","data":{"body":{"url":"https://x/1"},"status":200}})");
    const auto sent = server.last_request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer tok-123");
    const auto parts = test::parse_form(sent.headers.at("content-type"), sent.body);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers.at("content-disposition"),
              R"(form-data; name="file"; filename="voice.MP3")");
    EXPECT_EQ(parts[0].headers.at("content-type"), "audio/mpeg");
    EXPECT_EQ(parts[0].body, bytes);
}

TEST(Upload, FailuresBeforeSending) {
    test::TempDir dir;
    // The name ends in a media extension, so the refusal has to come from what the path is, not
    // from its name.
    std::filesystem::create_directory(dir / "folder.wav");
    StandInServer& server = StandInServer::instance();
    // The server is shared by the whole test program, so an unchanged count, not a count of zero,
    // shows that nothing was sent.
    const size_t before = server.request_count();

    EXPECT_EQ(
        upload_file(server.url("/uploaded"), "t", (dir / "missing.mp3").string(), transfer_limits())
            .err,
        "文件不存在");
    EXPECT_EQ(
        upload_file(server.url("/uploaded"), "t", (dir / "folder.wav").string(), transfer_limits())
            .err,
        "读取文件失败: Is a directory");
    // A device would be read without end.
    EXPECT_EQ(upload_file(server.url("/uploaded"), "t", "/dev/zero", transfer_limits()).err,
              "读取文件失败: Not a regular file");
    // A path holding NUL would otherwise name the shorter path before it.
    write_file(dir / "real", "secret");
    EXPECT_EQ(upload_file(server.url("/uploaded"), "t", (dir / "real").string() + '\0' + "x",
                          transfer_limits())
                  .err,
              "文件不存在");
    // A token that would end the header line is never put on the wire.
    write_file(dir / "a.png", "png");
    const ApiResponse injected = upload_file(server.url("/uploaded"), "t\r\nX-Evil: 1",
                                             (dir / "a.png").string(), transfer_limits());
    EXPECT_TRUE(injected.err.starts_with("上传失败: ")) << injected.err;
    EXPECT_EQ(server.request_count(), before);
}

TEST(Upload, StatusIsNotJudgedAndTextBodiesStayText) {
    test::TempDir dir;
    write_file(dir / "x", "");
    const ApiResponse answer = upload_file(StandInServer::instance().url("/broken"), "",
                                           (dir / "x").string(), transfer_limits());
    // A 500 still gives ok: the status is passed on in data for the caller to weigh.
    EXPECT_EQ(to_json(answer), R"({"err":"ok","data":{"body":"oops","status":500}})");
    const auto parts =
        test::parse_form(StandInServer::instance().last_request().headers.at("content-type"),
                         StandInServer::instance().last_request().body);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(parts[0].body, "");
}

TEST(Upload, StalledServiceIsGivenUp) {
    test::TempDir dir;
    write_file(dir / "a.wav", "RIFF");
    const int port = test::start_stalling_peer("", 4000);
    // The speed is averaged over a few seconds, so the floor is raised far above what the
    // few uploaded bytes reach to see the abort within a second.
    HttpLimits limits = transfer_limits();
    limits.low_speed_bytes = 1'000'000;
    limits.low_speed_time = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    const ApiResponse answer = upload_file("http://127.0.0.1:" + std::to_string(port) + "/", "t",
                                           (dir / "a.wav").string(), limits);
    EXPECT_TRUE(answer.err.starts_with("上传失败: ")) << answer.err;
    // The peer holds the connection for 4000 ms, so ending within 3500 shows that the limit
    // stopped the transfer and not the peer's close.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
}

TEST(Upload, MediaTypeByExtension) {
    // Letter case is ignored and only the last extension counts: a.tar.mp3 is audio, while
    // a.mp3.txt falls to the octet-stream default, as do names with no extension or an empty one.
    const std::pair<const char*, const char*> cases[] = {
        {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.Gif", "image/gif"},
        {"a.mp3", "audio/mpeg"},
        {"a.WAV", "audio/wav"},
        {"a.json", "application/json"},
        {"a.tar.mp3", "audio/mpeg"},
        {"a.mp3.txt", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"a.", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(upload_mime_for_extension(name), type) << name;
}

TEST(AddressForLog, LeavesOutUserQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.example/v1/upload", "https://api.example/v1/upload"},
        {"https://user:pw@api.example:8443/a?api_key=k#f", "https://api.example:8443/a"},
        {"https://a@b@api.example/x", "https://api.example/x"},
        {"http://api.example?key=k", "http://api.example"},
        {"http://api.example#k", "http://api.example"},
        {"user:pw@api.example/a?k=1", "api.example/a"},
        {"", ""},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(address_for_log(url), shown) << url;
}

// Keys travel in addresses (a user and password, or a query parameter); the log lines of the
// transfers show the address without them.
TEST(AddressForLog, TransfersLogNoKeys) {
    test::TempDir dir;
    write_file(dir / "voice.mp3", "ID3");
    StandInServer& server = StandInServer::instance();
    const std::string base = server.url("/");
    const std::string with_keys =
        "http://user:pw-secret@" + base.substr(7) + "uploaded?api_key=q-secret#f-secret";

    testing::internal::CaptureStdout();
    const ApiResponse uploaded =
        upload_file(with_keys, "t", (dir / "voice.mp3").string(), transfer_limits());
    const ApiResponse saved = file_save({with_keys, std::nullopt, "got.json"}, dir / "out",
                                        DownloadSettings{}, transfer_limits());
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(uploaded.err, "ok");
    // The stand-in service knows no address with a query; the lines before the answer count.
    EXPECT_EQ(saved.err, "下载失败: HTTP 404 Not Found");
    // Password, query and fragment each contain the word secret, so one search covers all three.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    // These lines prove that the log was written at all, since the search above also passes on an
    // empty one; the newline right after the path shows that nothing follows it.
    EXPECT_NE(log.find("🔍 [UPLOAD_FILE] URL: " + base + "uploaded\n"), std::string::npos) << log;
    EXPECT_NE(log.find("🔍 [FILE_SAVE] URL: " + base + "uploaded\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace melodane
