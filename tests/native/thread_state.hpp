// What the kernel says a thread of this process is doing, for harnesses that wait until another
// thread has gone to sleep in a call.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace thread_state {

// True while thread `tid` of this process sleeps (state S in /proc/self/task/<tid>/stat), as
// against running or waiting for a processor.
inline bool sleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto end_of_name = line.rfind(')');
    return end_of_name != std::string::npos && line.compare(end_of_name, 3, ") S") == 0;
}

// The system call thread `tid` of this process sleeps in, or -1 while it runs. The syscall file
// names the call of a thread that a busy machine took off its processor in the middle of one,
// too: only a sleeping thread counts, before and after the reading.
inline long blocked_in(pid_t tid) {
    if (!sleeping(tid)) return -1;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running" || !sleeping(tid)) return -1;
    try {
        return std::stol(first);
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace thread_state
