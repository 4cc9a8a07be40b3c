// The read-back check that every FFmpeg road makes of the video it wrote before the video takes
// its name: reads the MP4 at the given path as many times as asked and prints the median time of
// one check in milliseconds, or the problem it found.

#include "media/mp4/mp4_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VIDEO [TIMES]\n", argv[0]);
        return 2;
    }
    const int times = argc > 2 ? std::atoi(argv[2]) : 101;
    std::vector<double> milliseconds;
    for (int i = 0; i < times; ++i) {
        // Opened afresh each time, as a road opens its scratch file once.
        const auto begun = std::chrono::steady_clock::now();
        const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        const std::optional<std::string> problem = melodane::mp4_problem(fd);
        ::close(fd);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun)
                .count());
        if (problem) {
            std::fprintf(stderr, "%s\n", problem->c_str());
            return 1;
        }
    }
    std::nth_element(milliseconds.begin(), milliseconds.begin() + times / 2, milliseconds.end());
    std::printf("%.3f\n", milliseconds[static_cast<size_t>(times / 2)]);
    return 0;
}
