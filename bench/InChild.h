// Runs one measurement in a child process of its own, so that its peak
// resident size (from wait4) is its own and nothing it leaves behind reaches
// the next one. POSIX only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <type_traits>

// `work` runs in the child and returns a plain value that comes back through
// a pipe; false when the child could not be started or gave nothing back.
template <class Result, class Work>
bool RunInChild(Work&& work, Result& result, long& peakKiB) {
    static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe as bytes");
    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return false;
    }
    if (child == 0) {
        close(pipefd[0]);
        const Result r = work();
        if (write(pipefd[1], &r, sizeof r) != sizeof r) _exit(2);
        _exit(0);
    }
    close(pipefd[1]);
    const bool got = read(pipefd[0], &result, sizeof result) == sizeof result;
    close(pipefd[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    peakKiB = usage.ru_maxrss;
    return got;
}
