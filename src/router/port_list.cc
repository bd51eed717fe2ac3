#include "router/port_list.h"

#include <oxqel/router.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "oxqel/internal/registry_keys.h"

namespace oxqel {

namespace {

std::mutex& ListLock() {
    static std::mutex* lock = new std::mutex;  // outlives every static destructor
    return *lock;
}

std::vector<CRovR3Port*>* list = nullptr;  // guarded by ListLock
bool cleanupInstalled = false;             // guarded by ListLock

void CleanupAtExit() { DisconnectListedPorts(); }

}  // namespace

// Without memory for it the port goes unlisted: the clean-up at exit does not disconnect it.
void AddToPortList(CRovR3Port* port) {
    std::lock_guard<std::mutex> lock(ListLock());
    try {
        if (!list) {
            list = new std::vector<CRovR3Port*>;
            if (!cleanupInstalled && !ReadDisableUnhandledExceptionFilter()) {
                cleanupInstalled = std::atexit(CleanupAtExit) == 0;
            }
        }
        list->push_back(port);
    } catch (const std::bad_alloc&) {
    }
}

void RemoveFromPortList(CRovR3Port* port) {
    std::lock_guard<std::mutex> lock(ListLock());
    if (!list) return;
    std::erase(*list, port);
    if (list->empty()) {
        delete list;
        list = nullptr;
    }
}

void DisconnectListedPorts() {
    std::lock_guard<std::mutex> lock(ListLock());
    if (!list) return;
    // The lock is held here and is not recursive, so RovDisconnect must not add or remove ports.
    for (CRovR3Port* port : *list) port->RovDisconnect();
    delete list;
    list = nullptr;
}

}  // namespace oxqel
