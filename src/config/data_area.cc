// The 200 slots shared by every process that has the library loaded.
#include <oxqel/config.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "platform/shared_area.h"

namespace {

constexpr uint32_t kSlotCount = 200;

std::shared_ptr<oxqel::SharedArea>& Area() {
    // Attached once per process and kept mapped until it exits, past every static destructor.
    static auto* area = new std::shared_ptr<oxqel::SharedArea>(
        oxqel::SharedArea::Attach(oxqel::DataAreaName(), kSlotCount * sizeof(uint32_t)));
    return *area;
}

uint32_t* Slots() { return static_cast<uint32_t*>(Area()->data()); }

// The last process to leave removes the area's name, so that none is left behind once every
// process has gone; what still runs after this handler keeps its mapping.
void LeaveDataAreaAtExit() { Area()->Leave(); }

// Loading the library attaches the area, so it lives as long as any process has it loaded.
__attribute__((constructor)) void AttachDataAreaAtLoad() {
    (void)Slots();
    std::atexit(LeaveDataAreaAtExit);
}

}  // namespace

int ORXSysGetDataArea(uint32_t index, void*& area, uint32_t& count) {
    if (index >= kSlotCount) return 0;
    area = Slots() + index;
    count = kSlotCount - index;
    return 1;
}

uint32_t ORXSysGetULong(uint32_t index) {
    if (index >= kSlotCount) return 0;
    return std::atomic_ref<uint32_t>(Slots()[index]).load(std::memory_order_relaxed);
}

int ORXSysSetULong(uint32_t index, uint32_t value) {
    if (index >= kSlotCount) return 0;
    std::atomic_ref<uint32_t>(Slots()[index]).store(value, std::memory_order_relaxed);
    return 1;
}
