// The CPU time a process has used so far, from /proc, for benchmarks that
// watch the show from the outside.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

// User and system seconds, or -1 once the process is gone (a read can fail
// half-way while it exits).
inline double proc_cpu_seconds(pid_t pid)
{
    std::string all;
    try {
        std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
        all.assign(std::istreambuf_iterator<char>(st), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return -1;
    }
    const auto close = all.rfind(')');
    if (close == std::string::npos || close + 2 > all.size())
        return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double ut = 0, st = 0;
    // Fields after the name, from the third: utime is the 14th, stime the 15th.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            ut = std::atof(field.c_str());
        if (i == 15)
            st = std::atof(field.c_str());
    }
    return (ut + st) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
