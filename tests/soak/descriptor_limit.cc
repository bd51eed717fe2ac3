// Runs a program with a limit of open descriptors, soft and hard alike, for the tests and the
// soak that put the router at its limit:
//   descriptor_limit N PROGRAM [ARGS...]
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: descriptor_limit N PROGRAM [ARGS...]\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[1], &end, 10);
    if (*end != '\0' || n == 0) {
        std::fprintf(stderr, "descriptor_limit: not a number of descriptors: %s\n", argv[1]);
        return 2;
    }
    const rlimit limit{n, n};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fprintf(stderr, "descriptor_limit: cannot set the limit: %s\n", std::strerror(errno));
        return 1;
    }
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "descriptor_limit: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
