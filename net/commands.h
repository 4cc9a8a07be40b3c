#pragma once

#include "app/command_table.h"

namespace melodane {

// The HTTP bridge.
Answer http_request_command(ArgValues& args, const AppHandle& app);
Answer upload_file_command(ArgValues& args, const AppHandle& app);
Answer file_save_command(ArgValues& args, const AppHandle& app);

// The credential store.
Answer credential_get_command(ArgValues& args, const AppHandle& app);
Answer credential_set_command(ArgValues& args, const AppHandle& app);
Answer credential_delete_command(ArgValues& args, const AppHandle& app);

}  // namespace melodane
