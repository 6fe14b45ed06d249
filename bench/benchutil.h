// What the benchmarks share: the monotonic clock, the nearest-rank percentile and the count
// argument.
#pragma once

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Monotonic time in nanoseconds.
inline long long nowNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The value below which fraction of the sorted values lie (nearest rank).
inline double percentile(const std::vector<double>& sorted, double fraction) {
    size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[rank == 0 ? 0 : rank - 1];
}

// Reads the optional count argument "[N]" (1 to maxCount) or "-h"/"--help". Returns the count,
// or -1 when the program is to exit with *status (usage already printed).
inline int benchCountArgument(int argc, char** argv, const char* program, int defaultCount,
                              int maxCount, void (*usage)(FILE*), int* status) {
    if (argc > 2) {
        usage(stderr);
        *status = 2;
        return -1;
    }
    if (argc < 2)
        return defaultCount;
    if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        *status = 0;
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    long value = strtol(argv[1], &end, 10);
    if (errno || end == argv[1] || *end || value < 1 || value > maxCount) {
        fprintf(stderr, "%s: N must be a number from 1 to %d\n", program, maxCount);
        usage(stderr);
        *status = 2;
        return -1;
    }
    return static_cast<int>(value);
}
