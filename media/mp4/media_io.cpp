#include "media/mp4/media_io.h"

#include <sys/stat.h>
#include <system_error>

namespace melodane {

std::string system_error_text(int code) {
    return std::generic_category().message(code);
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace melodane
