/*
 * Tests how files packed into the program with Brotli are found by request path, unpacked and
 * given a content type. The lookup rules run on small tables packed inside the test, so they do
 * not depend on the real contents. Another test reads the built table to check shared storage and
 * the home page.
 */
#include "base/embedded_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace melodane {
namespace {

// A table made the way the build makes it, small enough to read at a glance.
class SmallTable {
  public:
    SmallTable(std::initializer_list<std::pair<std::string, std::string>> files) {
        // The map sorts the files, so the entries come out in ascending key order whatever order
        // the test lists them in.
        for (const auto& [key, raw] : files) m_files[key] = raw;
        for (const auto& [key, raw] : m_files) {
            // Map nodes never move, so the data pointer stored in an entry stays valid while later
            // files are added.
            std::string& packed = m_packed[key];
            size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
            packed.resize(size);
            // size goes in as the room available and comes back as the packed length, which the
            // resize below then applies before the entry records it.
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                  reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                  reinterpret_cast<uint8_t*>(packed.data()));
            packed.resize(size);
            m_entries.push_back({m_files.find(key)->first,
                                 reinterpret_cast<const unsigned char*>(packed.data()),
                                 packed.size(), raw.size()});
        }
    }
    // The span only views this object's entries, so the SmallTable must outlive its use.
    std::span<const EmbeddedEntry> table() const { return m_entries; }

  private:
    std::map<std::string, std::string> m_files;
    std::map<std::string, std::string> m_packed;
    std::vector<EmbeddedEntry> m_entries;
};

TEST(EmbeddedFiles, LookupFollowsTheServingRule) {
    SmallTable files({{"/index.html", "home"},
                      {"/components/main.html", "main"},
                      {"/vip/index.html", "vip home"},
                      {"/a b.js", "spaced"},
                      {"/歌.txt", "song"},
                      {"/adm/set.html", "set"}});
    // A path is percent-decoded, loses a trailing slash, and may match as it stands, with .html
    // added, or as a folder holding index.html. Anything else gets the root page: "/ADM/set.html"
    // does, because case matters.
    const std::pair<std::string, std::string> cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/components/main", "components/main.html"},
        {"/components/main.html", "components/main.html"},
        {"/components/main.html/", "components/main.html"},
        {"/vip", "vip/index.html"},
        {"/vip/", "vip/index.html"},
        {"/a%20b.js", "a b.js"},
        {"/%E6%AD%8C.txt", "歌.txt"},
        {"/missing/page.html", "index.html"},
        {"/adm/set", "adm/set.html"},
        {"/ADM/set.html", "index.html"},
    };
    for (const auto& [request, name] : cases) {
        auto file = serve_embedded(files.table(), request);
        ASSERT_TRUE(file) << request;
        EXPECT_EQ(file->name, name) << request;
    }
    EXPECT_EQ(serve_embedded(files.table(), "/components/main")->bytes, "main");

    SmallTable no_index({{"/a.html", "a"}});
    // With no root page to fall back on, an unknown path gives no file.
    EXPECT_FALSE(serve_embedded(no_index.table(), "/b.html"));
}

TEST(EmbeddedFiles, ContentTypesComeFromTheBytesForPicturesAndFonts) {
    // The PNG signature wins over the .jpg name, and the font is known by its first four bytes
    // despite .bin. Text types go by extension, and an unknown file gets the general binary type.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"a.html", "<html>", "text/html"},
        {"a.js", "x", "text/javascript"},
        {"a.css", "x", "text/css"},
        {"a.json", "{}", "application/json"},
        {"a.txt", "x", "text/plain"},
        {"cover.jpg", "\x89PNG\r\n\x1a\nrest", "image/png"},
        {"is_creating.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"font.bin", std::string("\0\1\0\0", 4), "font/ttf"},
        {"f.woff2", "wOF2", "font/woff2"},
        {"noext", "data", "application/octet-stream"},
    };
    for (const auto& [name, bytes, type] : cases) EXPECT_EQ(content_type_for(name, bytes), type);
}

TEST(EmbeddedFiles, TheBuiltTableStoresIdenticalFilesOnce) {
    std::map<std::string_view, const unsigned char*> data_of;
    // Addresses are kept rather than contents, because equal pointers are what prove that two keys
    // share one stored copy.
    for (const EmbeddedEntry& e : embedded_table()) data_of[e.key] = e.data;
    const std::pair<const char*, const char*> pairs[] = {
        {"/lib/jquery.min.js", "/jquery.min.js"},
        {"/lib/jquery-ui.min.js", "/js/jquery-ui.min.js"},
    };
    for (const auto& [a, b] : pairs) {
        // Both keys must exist first: operator[] would add a null pointer for each missing one,
        // and two nulls would compare equal.
        ASSERT_TRUE(data_of.count(a) && data_of.count(b)) << a;
        EXPECT_EQ(data_of[a], data_of[b]) << a;
    }
    auto index = serve_embedded("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->content_type, "text/html");
    EXPECT_NE(index->bytes.find("<html"), std::string::npos);
    EXPECT_TRUE(read_embedded("/jquery.min.js")->starts_with("/*! jQuery v3.7.1"));
}

TEST(EmbeddedFiles, PercentDecoding) {
    // "%zz" is not hexadecimal and "%4" is cut short, so both stay as written.
    EXPECT_EQ(percent_decode("a%2Fb%zz%4"), "a/b%zz%4");
    EXPECT_EQ(percent_decode("%e6%ad%8c"), "歌");
}

}  // namespace
}  // namespace melodane
