// Launches a program that prints "painted NS" (CLOCK_MONOTONIC) on standard
// output at its first paint, and prints "MS KIB": the time from just before
// the launch to that paint, and the program's peak resident set size. The
// program is stopped a moment after its paint, so work it puts off until just
// after the paint is counted in its memory too.
// Usage: launch_timer PROGRAM [ARGS...]

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: launch_timer PROGRAM [ARGS...]\n");
        return 2;
    }
    int channel[2];
    if (pipe(channel) != 0)
        return 1;
    setenv("QUILLORY_PAINT_PROBE", "1", 1);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child == 0) {
        dup2(channel[1], STDOUT_FILENO);
        close(channel[0]);
        close(channel[1]);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    close(channel[1]);
    FILE* from = fdopen(channel[0], "r");
    long long painted = -1;
    char line[256];
    while (from && std::fgets(line, sizeof line, from))
        if (std::sscanf(line, "painted %lld", &painted) == 1)
            break;
    if (painted >= 0)
        usleep(300 * 1000);
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (painted < 0) {
        std::fprintf(stderr, "launch_timer: %s never reported its paint\n", argv[1]);
        return 1;
    }
    const long long started = start.tv_sec * 1000000000LL + start.tv_nsec;
    std::printf("%.1f %ld\n", (painted - started) / 1e6, usage.ru_maxrss);
    return 0;
}
