#include "media/mp4/media_io.h"

#include <sys/stat.h>

namespace melodane {

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace melodane
