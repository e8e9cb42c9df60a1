// Telling that a thread sits in a blocking system call, so a test can act
// while a call is under way without sleeping for it.
#pragma once

#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace inet::test
{

// The calling thread's task id.
inline pid_t currentTask()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The number of the system call task nTask of this process is blocked in;
// -1 while it runs (or when it is unknown).
inline long blockedSyscall(pid_t nTask)
{
    std::ifstream aFile("/proc/self/task/" + std::to_string(nTask) + "/syscall");
    long nCall = -1;
    if (!(aFile >> nCall))
        return -1;
    return nCall;
}

} // namespace inet::test
