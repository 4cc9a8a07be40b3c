#pragma once

#include "base/json.h"
#include "base/text.h"
#include "tests/files/env_guard.h"
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace melodane::test {

// A fresh home, no other XDG folders, and a working folder of its own for each test, so that
// relative paths and the default save folder land inside the temporary folder.
class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(tmp / "work");
        env.set("HOME", (tmp / "home").string());
        env.unset("XDG_DATA_HOME");
        env.unset("XDG_CONFIG_HOME");
        env.unset("MELODANE_PROGRAM_DIR");
        m_saved_cwd = std::filesystem::current_path();
        std::filesystem::current_path(tmp / "work");
    }
    void TearDown() override { std::filesystem::current_path(m_saved_cwd); }

    std::filesystem::path home() const { return tmp / "home"; }
    std::filesystem::path data_dir() const { return home() / ".local/share/Tessaro.Melodane"; }
    std::filesystem::path config() const { return data_dir() / "config"; }
    std::filesystem::path save_dir() const { return home() / "Desktop/melodane"; }
    std::filesystem::path work() const { return tmp / "work"; }

    // The outcome of a call through the real table, as "resolve <json>" or "reject <text>".
    static std::string run(const std::string& name, const Json& args, const AppHandle& app = {}) {
        return call(name, args, app).summary();
    }

    TempDir tmp;
    EnvGuard env;

  private:
    std::filesystem::path m_saved_cwd;
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
        std::fclose(file);
    }
    return bytes;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The answers of the commands, written out in full.
inline std::string ok_data(const std::string& data_json) {
    return "resolve {\"err\":\"ok\",\"data\":" + data_json + "}";
}
inline std::string ok_path(const std::filesystem::path& path) {
    return ok_data("{\"path\":" + write_string(path.string()) + "}");
}
inline std::string failed(const std::string& message) {
    return "resolve {\"err\":" + write_string(message) + "}";
}

}  // namespace melodane::test
