#pragma once

#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace melodane {

// The one result record of the database, file, folder, dialog, credential and HTTP commands.
struct ApiResponse {
    std::string err = "ok";
    std::optional<Json> list;
    std::optional<int64_t> id;
    std::optional<Json> data;
    std::optional<std::string> hash;

    static ApiResponse ok() { return {}; }
    static ApiResponse ok_data(Json data) {
        ApiResponse r;
        r.data = std::move(data);
        return r;
    }
    static ApiResponse failure(std::string message) {
        ApiResponse r;
        r.err = std::move(message);
        return r;
    }
    bool is_ok() const { return err == "ok"; }
};

// Compact JSON with the keys in the order err, list, id, data, hash; absent fields left out.
std::string to_json(const ApiResponse& response);

}  // namespace melodane
