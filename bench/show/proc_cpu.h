// The CPU time a process has used so far, from /proc, for benchmarks that
// watch the show from the outside: the whole process, or thread by thread.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace bench {

struct cpu_reading {
    std::string name;     // the thread's (or process's) name, as the kernel keeps it
    double seconds = -1;  // user + system
    long long runs = -1;  // how many times the scheduler has run it, where the kernel counts that
};

// One stat file: the name in brackets, then user and system time; seconds -1
// when it cannot be read (a read can fail half-way while the process exits).
inline cpu_reading read_stat(const std::string& path)
{
    std::string all;
    try {
        std::ifstream st(path);
        all.assign(std::istreambuf_iterator<char>(st), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
    const auto open = all.find('('), close = all.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > all.size())
        return {};
    cpu_reading r{all.substr(open + 1, close - open - 1), -1};
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double ut = -1, st = -1;
    // Fields after the name, from the third: utime is the 14th, stime the 15th.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            ut = std::atof(field.c_str());
        if (i == 15)
            st = std::atof(field.c_str());
    }
    if (ut >= 0 && st >= 0)
        r.seconds = (ut + st) / double(sysconf(_SC_CLK_TCK));
    return r;
}

// User and system seconds, or -1 once the process is gone.
inline double proc_cpu_seconds(pid_t pid)
{
    return read_stat("/proc/" + std::to_string(pid) + "/stat").seconds;
}

// The time a thread has run, to the nanosecond, and how many times it was
// run (each wake is one), where the kernel keeps them (schedstat's first and
// third fields). The stat file's user and system times are counted in clock
// ticks (10 ms), too coarse for a thread that runs a fraction of a percent.
inline bool read_schedstat(const std::string& task, cpu_reading* r)
{
    std::ifstream f(task + "/schedstat");
    long long ns = -1, waited = 0, runs = -1;
    if (!(f >> ns >> waited >> runs))
        return false;
    r->seconds = double(ns) / 1e9;
    r->runs = runs;
    return true;
}

// Every thread of the process that is there now, by thread id, with the time
// it has run (to the nanosecond where the kernel keeps it, else in ticks).
inline std::map<pid_t, cpu_reading> thread_cpu_seconds(pid_t pid)
{
    std::map<pid_t, cpu_reading> threads;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(base.c_str());
    if (!d)
        return threads;
    while (const dirent* e = readdir(d)) {
        const pid_t tid = pid_t(std::atol(e->d_name));
        if (tid <= 0)
            continue;
        const std::string task = base + "/" + e->d_name;
        cpu_reading r = read_stat(task + "/stat");
        if (r.seconds >= 0)
            read_schedstat(task, &r);
        if (r.seconds >= 0)
            threads[tid] = r;
    }
    closedir(d);
    return threads;
}

}  // namespace bench
