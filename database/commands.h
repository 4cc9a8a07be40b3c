/*
 * Declares the database commands and the structs that carry their arguments. Each struct's
 * fields() ties an argument's name to the member that receives it, so a new argument needs both a
 * member and an entry there. List, query and delete share SqlArgs, since each takes one statement.
 */
#pragma once

#include "base/answer_channel.h"
#include "base/app_handle.h"
#include "base/command_args.h"
#include "base/json.h"

#include <string>

namespace melodane {

struct SqlArgs {
    std::string sql;
    static constexpr auto fields() { return std::tuple{arg("sql", &SqlArgs::sql)}; }
};

struct InsertArgs {
    std::string table;
    // Kept as parsed JSON and handed to db_insert() in that form.
    Json data;
    static constexpr auto fields() {
        return std::tuple{arg("table", &InsertArgs::table), arg("data", &InsertArgs::data)};
    }
};

struct UpdateArgs {
    std::string table;
    Json data;
    std::string condition;
    static constexpr auto fields() {
        return std::tuple{arg("table", &UpdateArgs::table), arg("data", &UpdateArgs::data),
                          arg("condition", &UpdateArgs::condition)};
    }
};

// The generic SQL commands over the application's database.
Answer db_list_command(const SqlArgs& args, const AppHandle& app);
Answer db_query_command(const SqlArgs& args, const AppHandle& app);
Answer db_del_command(const SqlArgs& args, const AppHandle& app);
Answer db_insert_command(const InsertArgs& args, const AppHandle& app);
Answer db_update_command(const UpdateArgs& args, const AppHandle& app);

}  // namespace melodane
