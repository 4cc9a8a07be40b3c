#include "database/commands.h"

#include "database/sql_commands.h"

namespace melodane {
namespace {

// Only a host that skipped start-up's database step gets here; the pages see why.
Answer no_database() {
    return answer(ApiResponse::failure("数据库未打开"));
}

}  // namespace

Answer db_list_command(ArgValues& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    return Answer::json(db_list(*app.db, args.text("sql")));
}

Answer db_query_command(ArgValues& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    return Answer::json(db_query(*app.db, args.text("sql")));
}

Answer db_del_command(ArgValues& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    return answer(db_del(*app.db, args.text("sql")));
}

Answer db_insert_command(ArgValues& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    return answer(db_insert(*app.db, args.text("table"), args.json("data")));
}

Answer db_update_command(ArgValues& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    const std::string table = args.text("table");
    const Json data = args.json("data");
    return answer(db_update(*app.db, table, data, args.text("condition")));
}

}  // namespace melodane
