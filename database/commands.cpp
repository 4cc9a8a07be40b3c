/*
 * Joins the database commands to the connection in the AppHandle. Each command first checks that
 * there is a connection, then hands its arguments to the matching db_ function and wraps the
 * outcome as a JSON answer. List and query pass on the text they get, while the others run their
 * outcome through to_json().
 */
#include "database/commands.h"

#include "database/sql_commands.h"

namespace melodane {
namespace {

// Only a host that skipped start-up's database step gets here; the pages see why.
Answer no_database() {
    // The failure travels as a JSON answer in the ApiResponse form.
    return Answer::json(to_json(ApiResponse::failure("数据库未打开")));
}

}  // namespace

Answer db_list_command(const SqlArgs& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    return Answer::json(db_list(*app.db, args.sql));
}

Answer db_query_command(const SqlArgs& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    return Answer::json(db_query(*app.db, args.sql));
}

Answer db_del_command(const SqlArgs& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    return Answer::json(to_json(db_del(*app.db, args.sql)));
}

Answer db_insert_command(const InsertArgs& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    return Answer::json(to_json(db_insert(*app.db, args.table, args.data)));
}

Answer db_update_command(const UpdateArgs& args, const AppHandle& app) {
    if (app.db == nullptr) return no_database();
    return Answer::json(to_json(db_update(*app.db, args.table, args.data, args.condition)));
}

}  // namespace melodane
