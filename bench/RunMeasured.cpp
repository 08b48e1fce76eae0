// Runs one command and writes its wall time, CPU time and peak memory to a
// file: "WALL_SECONDS CPU_SECONDS PEAK_KIB EXIT_CODE".
//
//   bench_run RESULT_FILE COMMAND [ARGS...]
//
// The command is started from this small process rather than from the script
// that drives the benchmarks: Linux counts the resident size a process had
// before it called exec into the peak of what it runs, so a child of a large
// interpreter would report at least the interpreter's size.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESULT_FILE COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (const int e = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ); e != 0) {
        std::fprintf(stderr, "%s: cannot run %s\n", argv[0], argv[2]);
        return 127;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return 127;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) return 127;
    std::fprintf(out, "%.6f %.6f %ld %d\n", wall, cpu, usage.ru_maxrss, code);
    std::fclose(out);
    return code;
}
