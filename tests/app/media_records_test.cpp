/*
 * Pins the exact JSON text that to_json gives for the video, frame, conversion and spectrum
 * records. Each record is built in place and compared as a whole string, so a change in key order,
 * spacing or the treatment of absent values shows up at once.
 */
#include "media/media_records.h"

#include <gtest/gtest.h>

#include <limits>

namespace melodane {
namespace {

TEST(MediaRecords, WriteTheirKeysInFixedOrder) {
    EXPECT_EQ(to_json(VideoFiles{}),
              R"({"audio":null,"wav":null,"cover":null,"lyrics":null,"ass":null})");
    EXPECT_EQ(
        to_json(VideoFiles{"/s/a.mp3", std::nullopt, "/s/c.jpeg", std::nullopt, "/s/l.ass"}),
        R"({"audio":"/s/a.mp3","wav":null,"cover":"/s/c.jpeg","lyrics":null,"ass":"/s/l.ass"})");
    EXPECT_EQ(to_json(SaveFramesResult{"ok", 100}), R"({"err":"ok","saved":100})");
    EXPECT_EQ(to_json(VideoResult::failed("未找到 FFmpeg")),
              R"({"success":false,"message":"未找到 FFmpeg","output_path":null})");
    EXPECT_EQ(to_json(VideoResult{true, "ok", "/s/歌.mp4"}),
              R"({"success":true,"message":"ok","output_path":"/s/歌.mp4"})");
    // Absent data drops its key here, while an absent path in VideoFiles or VideoResult is written
    // as null.
    EXPECT_EQ(to_json(ConvertResult{"文件不存在", std::nullopt}), R"({"err":"文件不存在"})");
    EXPECT_EQ(to_json(ConvertResult{"ok", Json{{"channels", 2}, {"bitrate", "320kbps"}}}),
              R"({"err":"ok","data":{"bitrate":"320kbps","channels":2}})");
    EXPECT_EQ(to_json(std::vector<ConvertResult>{}), "[]");
    EXPECT_EQ(to_json(std::vector<ConvertResult>{{"a", {}}, {"b", {}}}),
              R"([{"err":"a"},{"err":"b"}])");
    // The lone 0xFF byte is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(to_json(VideoResult{false, "bad \xFF", {}}),
              "{\"success\":false,\"message\":\"bad \xEF\xBF\xBD\",\"output_path\":null}");
}

TEST(MediaRecords, SpectrumLevelsAreShortestFloatTexts) {
    SpectrumResult result;
    result.duration = 2.5;
    result.fps = 30;
    SpectrumFrame frame;
    frame.time = 1.0 / 30;
    frame.data.fill(0);
    // The text must be made from the float itself: widened to double, 0.1f would print as
    // 0.10000000149011612.
    frame.data[0] = 0.1f;
    frame.data[1] = 1.0f;
    frame.data[2] = 1.5e-7f;
    // JSON has no NaN, so null is expected.
    frame.data[3] = std::numeric_limits<float>::quiet_NaN();
    result.frames.push_back(frame);
    const std::string json = to_json(result);
    EXPECT_TRUE(json.starts_with(
        R"({"duration":2.5,"fps":30,"frames":[{"time":0.03333333333333333,"data":[0.1,1.0,1.5e-7,null,0.0,)"))
        << json;
    EXPECT_TRUE(json.ends_with("0.0]}]}"));
    EXPECT_EQ(to_json(SpectrumResult{0, 0, {}}), R"({"duration":0.0,"fps":0,"frames":[]})");
}

}  // namespace
}  // namespace melodane
