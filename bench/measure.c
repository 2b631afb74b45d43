// SPDX-License-Identifier: MIT
/* Runs a program and reports its wall time from start to exit, the processor time it used
 * (user and system, from wait4) and its peak resident memory (ru_maxrss, from wait4), on
 * standard error as "measure: wall_ns=N cpu_ns=N maxrss_kib=N status=N". Standard input
 * and output pass through to the program.
 *
 * run_bench.py starts programs through this small process rather than directly: the peak
 * that wait4 reports counts the memory of the process that started the program (its
 * copy carries over into the exec), so a program started by Python reports Python's own
 * peak instead of its own.
 * With --pipe, the program's standard output is a pipe that a child of measure drains.
 * Usage: measure [--pipe] PROGRAM [ARGUMENT...] */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

int main(int argc, char** argv) {
    const int into_pipe = argc > 1 && strcmp(argv[1], "--pipe") == 0;
    argv += into_pipe;
    argc -= into_pipe;
    if (argc < 2) {
        fputs("usage: measure [--pipe] PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    int drain[2] = {-1, -1};
    pid_t drainer = -1;
    if (into_pipe) {
        if (pipe(drain) != 0 || (drainer = fork()) < 0) {
            perror("measure: pipe");
            return 1;
        }
        if (drainer == 0) {
            static char sink[1 << 16];
            close(drain[1]);
            while (read(drain[0], sink, sizeof sink) > 0) {
            }
            _exit(0);
        }
    }
    const long long start = now_ns();
    const pid_t child = fork();
    if (child == 0) {
        if (into_pipe) {
            dup2(drain[1], 1);
            close(drain[0]);
            close(drain[1]);
        }
        execv(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    if (into_pipe) {
        close(drain[0]);
        close(drain[1]);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        perror("measure");
        return 1;
    }
    const long long wall = now_ns() - start;
    if (drainer > 0) waitpid(drainer, NULL, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const long long cpu =
        ((long long)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000 +
        ((long long)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000;
    fprintf(stderr, "measure: wall_ns=%lld cpu_ns=%lld maxrss_kib=%ld status=%d\n", wall, cpu,
            usage.ru_maxrss, code);
    return 0;
}
