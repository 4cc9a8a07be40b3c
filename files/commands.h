/*
 * Declares the handlers behind the file, folder, location and configuration commands. The handlers
 * share one signature, so the command table can call them all the same way: the arguments arrive
 * as a mutable ArgValues, the application's state as a read-only AppHandle, and the outcome goes
 * back as an Answer. A new handler has to keep this shape to fit beside the others.
 */
#pragma once

#include "app/command_table.h"

namespace melodane {

// The command bodies of the file, folder, location and configuration commands, as the command
// table calls them.
Answer hash_command(ArgValues& args, const AppHandle& app);
Answer data_save_command(ArgValues& args, const AppHandle& app);
Answer text_save_command(ArgValues& args, const AppHandle& app);
Answer json_save_command(ArgValues& args, const AppHandle& app);
Answer file_open_command(ArgValues& args, const AppHandle& app);
Answer read_file_as_text_command(ArgValues& args, const AppHandle& app);
Answer read_file_as_url_command(ArgValues& args, const AppHandle& app);
Answer check_file_exists_command(ArgValues& args, const AppHandle& app);
Answer convert_file_url_command(ArgValues& args, const AppHandle& app);
Answer scan_dir_command(ArgValues& args, const AppHandle& app);
Answer check_path_command(ArgValues& args, const AppHandle& app);
Answer open_folder_command(ArgValues& args, const AppHandle& app);
Answer get_app_dir_command(ArgValues& args, const AppHandle& app);
Answer get_desktop_command(ArgValues& args, const AppHandle& app);
Answer get_set_command(ArgValues& args, const AppHandle& app);
Answer save_set_command(ArgValues& args, const AppHandle& app);
Answer reset_config_command(ArgValues& args, const AppHandle& app);

}  // namespace melodane
