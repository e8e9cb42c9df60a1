// Telling that a thread sits in a blocking system call, so a test can act
// while a call is under way without sleeping for it.
#pragma once

#include <dirent.h>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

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

// Task ids of this process's threads with that name.
inline std::vector<std::string> threadsNamed(const std::string& rName)
{
    std::vector<std::string> aIds;
    DIR* pDir = ::opendir("/proc/self/task");
    if (!pDir)
        return aIds;
    while (dirent* pEntry = ::readdir(pDir))
    {
        if (pEntry->d_name[0] == '.')
            continue;
        std::ifstream aComm(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
        std::string aLine;
        std::getline(aComm, aLine);
        if (aLine == rName)
            aIds.push_back(pEntry->d_name);
    }
    ::closedir(pDir);
    return aIds;
}

// True when the one thread named rName is blocked in one of aCalls.
inline bool soleThreadBlockedIn(const std::string& rName, std::initializer_list<long> aCalls)
{
    std::vector<std::string> aTasks = threadsNamed(rName);
    if (aTasks.size() != 1)
        return false;
    const long nCall = blockedSyscall(pid_t(std::stol(aTasks[0])));
    for (long n : aCalls)
        if (nCall == n)
            return true;
    return false;
}

} // namespace inet::test
