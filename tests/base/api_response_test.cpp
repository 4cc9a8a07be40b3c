/*
 * Checks the JSON text of ApiResponse: fields keep a fixed order, err first, and unset ones are
 * left out. Each case pairs a response with its full expected text.
 */
#include "base/api_response.h"

#include <gtest/gtest.h>

namespace melodane {
namespace {

TEST(ApiResponse, WritesItsFieldsInOrderAndLeavesAbsentOnesOut) {
    ApiResponse all;
    all.hash = "ab";
    // Keys inside data are sorted, so z, a, m come out as a, m, z. A null value inside data stays,
    // unlike an unset field.
    all.data = Json{{"z", 1}, {"a", Json::array({1, "x"})}, {"m", nullptr}};
    all.id = -42;
    // An empty list is still a set field and is written as [].
    all.list = Json::array();

    ApiResponse hash = ApiResponse::ok_data(Json{{"hash", "ab"}});
    hash.hash = "ab";

    ApiResponse inserted;
    // The largest 64-bit signed value; passing through a double would round it up to
    // 9223372036854775808.
    inserted.id = 9223372036854775807;

    const std::pair<ApiResponse, std::string> cases[] = {
        {ApiResponse::ok(), R"({"err":"ok"})"},
        {ApiResponse::failure("文件夹不存在"), R"({"err":"文件夹不存在"})"},
        {all, R"({"err":"ok","list":[],"id":-42,"data":{"a":[1,"x"],"m":null,"z":1},"hash":"ab"})"},
        {hash, R"({"err":"ok","data":{"hash":"ab"},"hash":"ab"})"},
        {inserted, R"({"err":"ok","id":9223372036854775807})"},
        {ApiResponse::ok_data("引号\"与\n换行\\"), R"({"err":"ok","data":"引号\"与\n换行\\"})"},
        {ApiResponse::ok_data(Json{{"b", 1}, {"B", 2}, {"é", 3}, {"_", 4}}),
         R"({"err":"ok","data":{"B":2,"_":4,"b":1,"é":3}})"},
        // Broken UTF-8 is replaced rather than failing the answer.
        {ApiResponse::failure("bad \xFF\xFE end"),
         "{\"err\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"}"},
        {ApiResponse::ok_data(Json{{"k", "\xC3"}}),
         "{\"err\":\"ok\",\"data\":{\"k\":\"\xEF\xBF\xBD\"}}"},
    };
    for (const auto& [response, expected] : cases) EXPECT_EQ(to_json(response), expected);
}

}  // namespace
}  // namespace melodane
