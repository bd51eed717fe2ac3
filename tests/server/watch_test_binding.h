// The watch tests' server: the test binding with plain index groups readable as watch values,
// a settable task cycle, and a decoder for the notification streams it sent.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server/test_watch_server.h"

namespace oxqel::test {

// A store file of its own, named by OX_REGISTRY_FILE while the object lives; every watch server
// reads MinQelWatchSize from it when it is made, so no machine's setting reaches the tests.
class ScopedStoreFile {
public:
    ScopedStoreFile() {
        static int serial = 0;
        path_ =
            std::filesystem::temp_directory_path() /
            ("oxqel-watch-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".db");
        const char* before = std::getenv("OX_REGISTRY_FILE");
        hadBefore_ = before != nullptr;
        if (hadBefore_) before_ = before;
        setenv("OX_REGISTRY_FILE", path_.c_str(), 1);
    }
    ~ScopedStoreFile() {
        if (hadBefore_) {
            setenv("OX_REGISTRY_FILE", before_.c_str(), 1);
        } else {
            unsetenv("OX_REGISTRY_FILE");
        }
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(path_.string() + suffix, ec);
        }
    }
    ScopedStoreFile(const ScopedStoreFile&) = delete;
    ScopedStoreFile& operator=(const ScopedStoreFile&) = delete;

private:
    std::filesystem::path path_;
    bool hadBefore_ = false;
    std::string before_;
};

// One decoded device notification.
struct NotifiedItem {
    uint32_t handle;
    Bytes data;
};
struct NotifiedBlock {
    int64_t time;
    std::vector<NotifiedItem> items;
};
struct Notification {
    AddrBytes target;
    uint32_t id;
    std::vector<NotifiedBlock> blocks;
    size_t length;  // bytes of the stream
};

class WatchServer : public TestWatchServer {
public:
    using CQelWatchServerR3::downloadActive;
    using CQelWatchServerR3::IsWatchClientRegistered;
    using CQelWatchServerR3::maxWatchBytes;
    using CQelWatchServerR3::maxWatchBytesPerClient;
    using CQelWatchServerR3::maxWatches;
    using CQelWatchServerR3::maxWatchesPerClient;
    using CQelWatchServerR3::nextNotificationHandle;
    using CQelWatchServerR3::nWatches;
    using CQelWatchServerR3::RefreshWatchList0;
    using CQelWatchServerR3::timeBase;
    using CQelWatchServerR3::watchBytes;

    // The value watches read from a mapped group; handles and the symbol version go to the
    // server's own reading.
    uint32_t QelGetWatchValue(uint32_t iGroup, uint32_t iOffs, uint32_t& length,
                              void* data) override {
        if (iGroup == kQelIgSymValueByHandle || iGroup == kQelIgSymVersion) {
            return TestWatchServer::QelGetWatchValue(iGroup, iOffs, length, data);
        }
        ++valueReads;
        void* value = QelInterpretGroupOffsetLength(iGroup, iOffs, length);
        if (value == nullptr) return kQelErrInvalidIndexGroup;
        std::memcpy(data, value, length);
        return 0;
    }
    int valueReads = 0;

    uint32_t watchCycleTime = 0;
    uint32_t QelGetWatchCycleTime() override { return watchCycleTime; }

    // A registration as a derived server makes it for its own groups.
    uint32_t Watch(uint32_t iGroup, uint32_t iOffs, uint32_t dataLength, int32_t mode,
                   uint32_t maxDelay, uint32_t cycleTime, uint32_t* handle = nullptr,
                   const RovAddr_* addr = nullptr) {
        QelNotificationAttrib attrib{
            dataLength, static_cast<nQelTransMode>(mode), maxDelay, cycleTime, {}};
        RovAddr_ target = addr != nullptr ? *addr : client;
        uint32_t h = 0;
        const uint32_t result = QelAddWatch(target, 7, iGroup, iOffs, attrib, h, 0, 0);
        if (handle != nullptr) *handle = h;
        return result;
    }

    // AddDeviceNotification and DelDeviceNotification from `client`, delivered as a port would;
    // the answer's result and handle.
    struct AddAnswer {
        uint32_t result = 0xFFFFFFFF;
        uint32_t handle = 0xFFFFFFFF;
    };
    AddAnswer AddNotification(uint32_t iGroup, uint32_t iOffs, const QelNotificationAttrib& a) {
        Bytes p(40);
        Put(p, 0, iGroup);
        Put(p, 4, iOffs);
        std::memcpy(p.data() + 8, &a, sizeof a);
        const Bytes r = Reply(kQelCmdAddDeviceNotification, p);
        return {Get(r, 0), Get(r, 4)};
    }
    uint32_t DelNotification(uint32_t handle) {
        Bytes p(4);
        Put(p, 0, handle);
        return Get(Reply(kQelCmdDelDeviceNotification, p), 0);
    }

    // The answer of index group 0xF090 for `client`: 1 while a list holds it.
    uint32_t ClientRegistered() {
        const AddrBytes bytes = BytesOf(client);
        const Answer a = ReadWrite(kQelIgClientRegistered, 0, 4, Bytes(bytes.begin(), bytes.end()));
        EXPECT_EQ(a.result, 0u);
        return Get(a.data, 0);
    }

    // The device notifications sent since the last call, decoded and taken off `sent`.
    std::vector<Notification> TakeNotifications() {
        std::vector<Notification> out;
        for (size_t i = 0; i < sent.size();) {
            if (sent[i].route != Route::kRequest ||
                sent[i].commandId != kQelCmdDeviceNotification) {
                ++i;
                continue;
            }
            out.push_back(Decode(sent[i]));
            sent.erase(sent.begin() + static_cast<long>(i));
        }
        return out;
    }

private:
    Bytes Reply(uint16_t commandId, Bytes& payload) {
        const size_t before = sent.size();
        QelIndication(client, 9, commandId, static_cast<uint32_t>(payload.size()), payload.data());
        for (size_t i = before; i < sent.size(); ++i) {
            if (sent[i].route != Route::kResponse || sent[i].commandId != commandId) continue;
            Bytes answer = sent[i].payload;
            sent.erase(sent.begin() + static_cast<long>(i));
            return answer;
        }
        ADD_FAILURE() << "no answer to command " << commandId;
        return {};
    }

    static Notification Decode(const Sent& message) {
        const Bytes& p = message.payload;
        Notification n{message.target, message.id, {}, 0};
        EXPECT_GE(p.size(), 8u);
        if (p.size() < 8) return n;
        n.length = Get(p, 0);
        EXPECT_EQ(n.length + 4, p.size());
        size_t at = 8;
        for (uint32_t b = Get(p, 4); b > 0; --b) {
            if (at + 12 > p.size()) {
                ADD_FAILURE() << "block beyond the stream";
                return n;
            }
            NotifiedBlock block{};
            std::memcpy(&block.time, p.data() + at, 8);
            uint32_t items = Get(p, at + 8);
            at += 12;
            for (; items > 0; --items) {
                const uint32_t size = Get(p, at + 4);
                if (at + 8 + size > p.size()) {
                    ADD_FAILURE() << "item beyond the stream";
                    return n;
                }
                block.items.push_back(
                    {Get(p, at), Bytes(p.begin() + static_cast<long>(at + 8),
                                       p.begin() + static_cast<long>(at + 8 + size))});
                at += 8 + size;
            }
            n.blocks.push_back(std::move(block));
        }
        EXPECT_EQ(at, p.size()) << "bytes behind the last block";
        return n;
    }
};

inline QelNotificationAttrib Attrib(uint32_t dataLength, int32_t mode, uint32_t maxDelay,
                                    uint32_t cycleTime) {
    return {dataLength, static_cast<nQelTransMode>(mode), maxDelay, cycleTime, {}};
}

}  // namespace oxqel::test
