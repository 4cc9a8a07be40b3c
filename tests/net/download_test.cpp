#include "net/download.h"
#include "net/http_commands.h"
#include "tests/files/env_guard.h"
#include "tests/net/stand_in_server.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace melodane {
namespace {

using test::StandInServer;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string, so
// comparing with the non-empty kCover also proves that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Referer first, then user agent; SendsTheDownloadHeaders expects both to arrive unchanged.
const DownloadSettings kSettings{"https://music.example/", "TestAgent/1.0"};
// The explicit length is needed because the third byte is NUL; without it the string would end
// after two bytes. The content also shows that a download is not cut at a NUL.
const std::string kCover("\xFF\xD8\0\x01", 4);

struct SaveCase {
    const char* name;
    std::string path;  // on the stand-in service
    std::string filename;
    // The ending "…" is a marker of the table and no part of the message. It suits messages whose
    // tail comes from the system or the transfer library.
    std::string err;  // "ok", an exact message, or a prefix ending in "…"
    bool sends;       // whether a request may reach the service
};

class FileSaveTable : public testing::TestWithParam<SaveCase> {};

// Each row gets a fresh folder whose last two levels do not exist yet, so the state of the folder
// afterwards tells how far the call went.
TEST_P(FileSaveTable, SavesOnlyWholeSuccessfulDownloads) {
    const SaveCase& c = GetParam();
    test::TempDir dir;
    const fs::path folder = dir / "base" / "song-1";
    StandInServer& server = StandInServer::instance();
    // Taken before the call, because earlier rows have already sent requests to the same server.
    const size_t before = server.request_count();

    const ApiResponse answer = file_save({server.url(c.path), std::nullopt, c.filename}, folder,
                                         kSettings, transfer_limits());

    // The marker takes three bytes in UTF-8, hence the 3 cut from the end before the prefix is
    // compared.
    if (c.err.ends_with("…")) {
        EXPECT_TRUE(answer.err.starts_with(c.err.substr(0, c.err.size() - 3))) << answer.err;
    } else {
        EXPECT_EQ(answer.err, c.err);
    }
    // Compares with "more than before" and not "one more", since a followed redirect may cost
    // several requests.
    EXPECT_EQ(server.request_count() > before, c.sends);
    if (c.err == "ok") {
        EXPECT_EQ(to_json(answer), R"({"err":"ok","data":{"path":)" +
                                       write_string((folder / c.filename).string()) + "}}");
        EXPECT_EQ(read_file(folder / c.filename), kCover);
    } else if (c.sends) {
        // The folder is made before the request; nothing is written into it.
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(fs::is_empty(folder));
    } else {
        // A refused name must be caught before the folder is made, not just before the request; a
        // check placed later would leave an empty folder behind.
        EXPECT_FALSE(fs::exists(folder));
    }
}

// The redirect to FTP counts as sent, because the first request reaches the service and only the
// next hop is refused. The names "..", "../../escape.jpg" and "/tmp/escape.jpg" would each lead
// out of the song folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSaveTable,
    testing::Values(
        SaveCase{"saved", "/cover.jpg", "封面.jpg", "ok", true},
        SaveCase{"redirect_followed", "/song", "a.jpg", "ok", true},
        SaveCase{"not_found", "/missing", "a.mp3", "下载失败: HTTP 404 Not Found", true},
        SaveCase{"server_error", "/broken", "a.mp3", "下载失败: HTTP 500 Internal Server Error",
                 true},
        SaveCase{"status_without_phrase", "/teapot", "a.mp3",
                 "下载失败: HTTP 499 <unknown status code>", true},
        SaveCase{"redirect_to_ftp_refused", "/moved-away", "a.mp3", "请求失败: …", true},
        SaveCase{"parent_name_refused", "/cover.jpg", "..", "写入文件失败: …", false},
        SaveCase{"separator_refused", "/cover.jpg", "../../escape.jpg", "写入文件失败: …", false},
        SaveCase{"absolute_name_refused", "/cover.jpg", "/tmp/escape.jpg",
                 "写入文件失败: 文件名不合法: …", false},
        // An empty name would name the folder itself.
        SaveCase{"empty_name_refused", "/cover.jpg", "", "写入文件失败: 文件名不合法: \"\"",
                 false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FileSave, SendsTheDownloadHeaders) {
    test::TempDir dir;
    StandInServer& server = StandInServer::instance();
    ASSERT_EQ(file_save({server.url("/cover.jpg"), "x", "a.jpg"}, dir.path(), kSettings,
                        transfer_limits())
                  .err,
              "ok");
    const auto sent = server.last_request();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.headers.at("accept"),
              "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");
    EXPECT_EQ(sent.headers.at("accept-language"), "zh-CN,zh;q=0.9,en;q=0.8");
    EXPECT_EQ(sent.headers.at("referer"), "https://music.example/");
    EXPECT_EQ(sent.headers.at("user-agent"), "TestAgent/1.0");
}

// The old file has 1000 bytes and the new one 4, so writing over the start without truncating
// would leave a tail that the comparison catches.
TEST(FileSave, ReplacesAnExistingFileWhole) {
    test::TempDir dir;
    write_file(dir / "a.jpg", std::string(1000, 'x'));
    ASSERT_EQ(file_save({StandInServer::instance().url("/cover.jpg"), std::nullopt, "a.jpg"},
                        dir.path(), kSettings, transfer_limits())
                  .err,
              "ok");
    EXPECT_EQ(read_file(dir / "a.jpg"), kCover);
}

// Two different failures: a plain file stands where a parent folder is needed, so the folder
// cannot be made; then a folder holds the file's own name, so the folder step succeeds and the
// write fails.
TEST(FileSave, FolderAndFileFailures) {
    test::TempDir dir;
    const std::string url = StandInServer::instance().url("/cover.jpg");
    write_file(dir / "plain", "");
    EXPECT_TRUE(
        file_save({url, std::nullopt, "a.jpg"}, dir / "plain" / "sub", kSettings, transfer_limits())
            .err.starts_with("创建目录失败: "));
    fs::create_directory(dir / "taken.jpg");
    EXPECT_EQ(
        file_save({url, std::nullopt, "taken.jpg"}, dir.path(), kSettings, transfer_limits()).err,
        "写入文件失败: Is a directory");
}

// The peer promises 1000 bytes, sends 7 and goes quiet. The floor of 1'000'000 over one second
// cannot be met, so the transfer is given up while the body is being read, which has another
// message than a failed request.
TEST(FileSave, StalledBodyIsGivenUpAndNothingWritten) {
    test::TempDir dir;
    const int port =
        test::start_stalling_peer("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", 4000);
    HttpLimits limits = transfer_limits();
    limits.low_speed_bytes = 1'000'000;
    limits.low_speed_time = std::chrono::seconds(1);
    const ApiResponse answer =
        file_save({"http://127.0.0.1:" + std::to_string(port) + "/", std::nullopt, "a.mp3"},
                  dir.path(), kSettings, limits);
    EXPECT_TRUE(answer.err.starts_with("读取响应失败: ")) << answer.err;
    EXPECT_FALSE(fs::exists(dir / "a.mp3"));
}

// Through the command: the folder rule, and the Referer from the user's own zuvo.json.
TEST(FileSaveCommand, FolderRuleAndUserSettings) {
    test::TempDir tmp;
    test::EnvGuard env;
    // HOME points into the temporary folder and both XDG variables are unset, so the data folder
    // falls back to .local/share below it and the developer's own files are not touched.
    env.set("HOME", (tmp / "home").string());
    env.unset("XDG_DATA_HOME");
    env.unset("XDG_CONFIG_HOME");
    const fs::path config = tmp / "home/.local/share/Tessaro.Melodane/config";
    fs::create_directories(config);
    write_file(config / "zuvo.json", R"({"web_url":"https://mine.example/"})");
    StandInServer& server = StandInServer::instance();

    // A missing, null or empty path means the desktop folder, a relative one starts at the config
    // folder, and an absolute one is used as it stands.
    const std::pair<Json, fs::path> cases[] = {
        {Json::object(), tmp / "home/Desktop/melodane/a.jpg"},
        {{{"path", nullptr}}, tmp / "home/Desktop/melodane/a.jpg"},
        {{{"path", ""}}, tmp / "home/Desktop/melodane/a.jpg"},
        {{{"path", "./covers/1"}}, config / "covers/1/a.jpg"},
        {{{"path", (tmp / "songs").string()}}, tmp / "songs/a.jpg"},
    };
    for (const auto& [extra, saved] : cases) {
        Json args = extra;
        args["url"] = server.url("/cover.jpg");
        args["filename"] = "a.jpg";
        // The first three cases save to the same place; without this removal a file left by one
        // could satisfy the next.
        fs::remove_all(tmp / "home/Desktop");
        EXPECT_EQ(test::call("file_save", args).summary(),
                  R"(resolve {"err":"ok","data":{"path":)" + write_string(saved.string()) + "}}")
            << extra;
        EXPECT_EQ(read_file(saved), kCover) << extra;
        EXPECT_EQ(server.last_request().headers.at("referer"), "https://mine.example/");
    }
}

// The Referer and user agent come from the user's zuvo.json when set there, else from the
// shipped defaults.
TEST(DownloadSettings, UserKeysOverrideShippedDefaults) {
    const Json shipped = Json::parse(read_file(fs::path(MELODANE_SOURCE_DIR) / "ui/download.json"));
    const std::string default_referer = shipped.at("referer");
    const std::string default_agent = shipped.at("user_agent");
    // Empty defaults would make the fallback rows below compare nothing with nothing.
    ASSERT_FALSE(default_referer.empty());
    ASSERT_FALSE(default_agent.empty());

    // An empty string or a number counts as not set, and a file that is an array or no JSON at all
    // leaves both defaults in force.
    const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
        {nullptr, {default_referer, default_agent}},
        {R"({"url":"https://api/zuvo/audios"})", {default_referer, default_agent}},
        {R"({"web_url":"https://w/","user_agent":"UA"})", {"https://w/", "UA"}},
        {R"({"web_url":"","user_agent":7})", {default_referer, default_agent}},
        {R"(["web_url"])", {default_referer, default_agent}},
        {"not json", {default_referer, default_agent}},
    };
    for (const auto& [zuvo, expected] : cases) {
        test::TempDir config;
        if (zuvo != nullptr) write_file(config / "zuvo.json", zuvo);
        const DownloadSettings settings = download_settings(config.path());
        EXPECT_EQ(settings.referer, expected.first) << (zuvo ? zuvo : "no file");
        EXPECT_EQ(settings.user_agent, expected.second) << (zuvo ? zuvo : "no file");
    }
}

}  // namespace
}  // namespace melodane
