/* Runs a program and reports its wall time from start to exit and its peak resident
 * memory, on standard error as "measure: wall_ns=N maxrss_kib=N status=N". Standard input
 * and output pass through to the program.
 *
 * run_bench.py starts programs through this small process rather than directly: the peak
 * that wait4 reports counts the memory of the process that started the program (its
 * copy carries over into the exec), so a program started by Python reports Python's own
 * peak instead of its own.
 * Usage: measure PROGRAM [ARGUMENT...] */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs("usage: measure PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const long long start = now_ns();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        perror("measure");
        return 1;
    }
    const long long wall = now_ns() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    fprintf(stderr, "measure: wall_ns=%lld maxrss_kib=%ld status=%d\n", wall, usage.ru_maxrss,
            code);
    return 0;
}
