// CQelWatchServerR3: construction, destruction and the small hooks a derived server overrides.
#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <cstring>
#include <new>

#include "server/watch_client.h"
#include "server/watch_server_calls.h"

// Starts without symbols, so lookups by name find nothing until pSymbolData is set. The state is
// allocated with nothrow, so serverState is null if memory runs out.
CQelWatchServerR3::CQelWatchServerR3()
    : handleCounter(0),
      symbolVersion(0),
      nUsedDynSymbols(0),
      nInvalidDynSymbols(0),
      poolRequestPending(false),
      downloadActive(false),
      pSymbolData(nullptr),
      freeList{nullptr},
      invalidList{nullptr},
      nextNotificationHandle(1),
      watchClients(nullptr),
      nWatchClients(0),
      timeBase(0),
      scratch{},
      minWatchSize(oxqel::WatchServerCalls::ReadMinWatchSize()),
      nWatches(0),
      watchBytes(0),
      maxWatchesPerClient(oxqel::kQelMaxWatchesPerClient),
      maxWatchBytesPerClient(oxqel::kQelMaxWatchBytesPerClient),
      maxWatches(oxqel::kQelMaxWatches),
      maxWatchBytes(oxqel::kQelMaxWatchBytes),
      sumUpResults(nullptr),
      nSumUpResults(0),
      serverState(new (std::nothrow) oxqel::WatchServerState) {}

// The watch lists go first, while the symbol data still exists. A derived server's part is already
// destroyed here, so its overrides no longer run.
CQelWatchServerR3::~CQelWatchServerR3() {
    oxqel::WatchServerCalls::DeleteWatchLists(*this);
    oxqel::WatchServerCalls::ReleaseSymbolDataLocally(*this, pSymbolData);
}

// By default there is no log.
CQelLog* CQelWatchServerR3::GetQelLog() { return nullptr; }

void CQelWatchServerR3::SafeSymbolVersionToRegistry() {}

int CQelWatchServerR3::SymbolsAvailable() { return pSymbolData != nullptr ? 1 : 0; }

// Paired with QelFreeSymbols: a server that overrides one must override the other to match, since
// the default free hands the block to QelFree.
void* CQelWatchServerR3::QelAllocSymbols(uint32_t size) { return QelAlloc(size); }

void CQelWatchServerR3::QelFreeSymbols(void* block) { QelFree(block); }
