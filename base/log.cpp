/*
 * Joins text and newline in one buffer, so that a single fwrite, which locks the stream, puts out
 * both together.
 */
#include "base/log.h"

#include <cstdio>
#include <string>

namespace melodane {
namespace {

void write_line(std::FILE* stream, std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void log_line(std::string_view line) {
    write_line(stdout, line);
}

void log_error_line(std::string_view line) {
    write_line(stderr, line);
}

}  // namespace melodane
