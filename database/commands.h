#pragma once

#include "app/command_table.h"

namespace melodane {

// The command table's adapters for the generic SQL commands.
Answer db_list_command(ArgValues& args, const AppHandle& app);
Answer db_query_command(ArgValues& args, const AppHandle& app);
Answer db_del_command(ArgValues& args, const AppHandle& app);
Answer db_insert_command(ArgValues& args, const AppHandle& app);
Answer db_update_command(ArgValues& args, const AppHandle& app);

}  // namespace melodane
