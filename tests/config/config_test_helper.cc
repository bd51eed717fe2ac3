// A child process for the configuration tests, linked against the shared library as an
// application would be.
//   write-user-paths FIRST COUNT   writes UserPath<n> of the system key, printing each n written
//   area-hold INDEX VALUE          sets a data-area slot, prints "ready", holds until stdin ends
//   area-get INDEX                 prints a data-area slot
//   area-stress                    threads write whole patterns to one slot while others read
#include <oxqel/config.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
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
                if (v != kPatterns[0] && v != kPatterns[1] && v != kPatterns[2] && v != kPatterns[3]) torn = true;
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

uint32_t Arg(char** argv, int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)); }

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
    std::fprintf(stderr, "usage: config_test_helper write-user-paths|area-hold|area-get|area-stress ...\n");
    return 2;
}
