// A child process for the configuration tests, linked against the shared library as an
// application would be.
//   write-user-paths FIRST COUNT   writes UserPath<n> of the system key, printing each n written
//   area-hold INDEX VALUE          sets a data-area slot, prints "ready", holds until stdin ends
//   area-get INDEX                 prints a data-area slot
//   area-stress                    threads write whole patterns to one slot while others read
//   area-check                     prints "named" when the area this process holds is the one
//                                  under its name, else "removed" or "another"
//   area-fork-hold INDEX VALUE     sets a slot and forks; the parent exits at once, the child
//                                  prints "ready" once it has, and holds until stdin ends
#include <oxqel/config.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int WriteUserPaths(uint32_t first, uint32_t count) {
    for (uint32_t n = first; n < first + count; ++n) {
        CStringW text;
        text.Format(L"value-%u", n);
        if (OrxRegWriteUserPathW(n, text) != 1) {
            std::fprintf(stderr, "write of UserPath%u failed\n", n);
            return 1;
        }
        std::printf("%u\n", n);
        std::fflush(stdout);
    }
    return 0;
}

int AreaHold(uint32_t index, uint32_t value) {
    if (ORXSysSetULong(index, value) != 1) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    std::printf("%u\n", ORXSysGetULong(index));
    return 0;
}

int AreaStress() {
    constexpr uint32_t kSlot = 10;
    constexpr uint32_t kPatterns[] = {0x00000000u, 0xFFFFFFFFu, 0x12345678u, 0x87654321u};
    std::atomic<bool> torn{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 200000; ++i) ORXSysSetULong(kSlot, kPatterns[(i + w) % 4]);
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            void* area = nullptr;
            uint32_t count = 0;
            ORXSysGetDataArea(kSlot, area, count);
            while (!stop.load()) {
                uint32_t v = ORXSysGetULong(kSlot);
                if (v != kPatterns[0] && v != kPatterns[1] && v != kPatterns[2] &&
                    v != kPatterns[3])
                    torn = true;
            }
        });
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();
    return torn ? 1 : 0;
}

// The area's object as this process maps it (from /proc/self/maps) against the one its name
// leads to now.
int AreaCheck() {
    ORXSysSetULong(0, 1);
    const char* env = std::getenv("OX_SHM_NAME");
    if (!env) return 2;
    const std::string path = std::string("/dev/shm") + (*env == '/' ? "" : "/") + env;
    std::ifstream maps("/proc/self/maps");
    std::string verdict = "unmapped";
    for (std::string line; std::getline(maps, line);) {
        if (line.find(path) == std::string::npos) continue;
        if (line.find(" (deleted)") != std::string::npos) {
            verdict = "removed";
            break;
        }
        // address perms offset dev inode path
        char inode[32] = {};
        if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %31s", inode) != 1) return 2;
        struct stat st;
        verdict = stat(path.c_str(), &st) == 0 && std::to_string(st.st_ino) == inode ? "named"
                                                                                     : "another";
        break;
    }
    std::printf("%s\n", verdict.c_str());
    return 0;
}

int AreaForkHold(uint32_t index, uint32_t value) {
    if (ORXSysSetULong(index, value) != 1) return 1;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) return 0;  // the parent leaves at once, through its exit handlers
    while (getppid() == parent) usleep(1000);
    return AreaHold(index, value);
}

uint32_t Arg(char** argv, int i) {
    return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "write-user-paths" && argc == 4) return WriteUserPaths(Arg(argv, 2), Arg(argv, 3));
    if (cmd == "area-hold" && argc == 4) return AreaHold(Arg(argv, 2), Arg(argv, 3));
    if (cmd == "area-get" && argc == 3) {
        std::printf("%u\n", ORXSysGetULong(Arg(argv, 2)));
        return 0;
    }
    if (cmd == "area-stress" && argc == 2) return AreaStress();
    if (cmd == "area-check" && argc == 2) return AreaCheck();
    if (cmd == "area-fork-hold" && argc == 4) return AreaForkHold(Arg(argv, 2), Arg(argv, 3));
    std::fprintf(
        stderr,
        "usage: config_test_helper write-user-paths|area-hold|area-get|area-stress|area-check|"
        "area-fork-hold ...\n");
    return 2;
}
