#pragma once

#include "app/command_table.h"

namespace melodane {

}  // namespace melodane
