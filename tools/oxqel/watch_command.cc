#include "watch_command.h"

#include "symbol_client.h"
#include "text_forms.h"
#include "value_codec.h"

#include <oxqel/texts.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxqel::tool {

namespace {

// Time units of a notification's attributes: 100 ns.
constexpr uint32_t k100nsPerMs = 10000;
// How often a watch that waits looks whether its port is connected.
constexpr int kConnectionCheckMs = 250;

// Receives the items on the client's receive thread and prints them; wakes the command when
// the count is reached or every watch has ended. After the router came back it is told, on the
// library's reconnection thread, of every watch registered again.
class Watcher : public CQelNotificationClient {
public:
    Watcher(const Output& out, const TypeTable& types, const std::vector<std::string>& names,
            const std::vector<SymbolInfo>& entries, std::optional<unsigned> count)
        : out_(out), types_(types), names_(names), entries_(entries), count_(count), ended_(names.size()) {
        wake_ = eventfd(0, EFD_CLOEXEC);
    }
    ~Watcher() override {
        if (wake_ >= 0) close(wake_);
    }
    int WakeFd() const { return wake_; }
    // From here on items are dropped; the command's texts and types may go away.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }

    // The notification of watch index and its handle, to delete on the way out.
    void Registered(uint32_t index, uint32_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        handles_.resize(names_.size());
        handles_[index] = handle;
    }
    std::vector<uint32_t> Handles() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handles_;
    }
    // A watch registered again after the router came back, or ended when that failed.
    void Renewed(uint32_t index, uint32_t handle, uint32_t result) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || index >= names_.size() || index >= handles_.size()) return;
        handles_[index] = result == 0 ? handle : 0;
        if (result == 0) {
            out_.Json() ? out_.Print({{"name", names_[index]}, {"registeredAgain", true}})
                        : out_.Line(names_[index] + ": registered again");
            return;
        }
        End(index, "registering it again failed: " + std::string(QelGetResultText(result).GetString()));
    }
    // The router's coming and going, as the command sees it.
    void RouterNews(bool back) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        out_.Json() ? out_.Print({{"router", back ? "back" : "gone"}})
                    : out_.Line(back ? "the router is back" : "the router went away; waiting for it to come back");
    }

    void OnNotification(RovAddr_*, QelNotificationHeader* item, uint32_t index) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || index >= names_.size() || Finished()) return;
        const std::string& name = names_[index];
        if (item->size == 0) {  // the server ended this watch
            End(index, "the server ended the watch");
        } else {
            const SymbolInfo& e = entries_[index];
            DecodedValue v = DecodeValue(types_, e.type, e.flags & kQelSymFlagBit, item->Data(), item->size);
            const int64_t stamp = item->timeStamp;
            if (out_.Json()) {
                out_.Print({{"time", UtcTimeText(stamp)}, {"timeStamp", stamp},
                            {"name", name}, {"value", v.value}});
            } else {
                const std::string time = LocalTimeText(stamp);
                for (const ValueLeaf& leaf : v.leaves) out_.Line(time + "  " + name + leaf.path + " = " + leaf.text);
            }
            ++shown_;
        }
        if (Finished()) {
            const uint64_t one = 1;
            (void)!write(wake_, &one, sizeof one);
        }
    }

private:
    bool Finished() const { return (count_ && shown_ >= *count_) || endedCount_ == names_.size(); }
    // With mutex_ held.
    void End(uint32_t index, const std::string& why) {
        if (ended_[index]) return;
        ended_[index] = true;
        ++endedCount_;
        out_.Json() ? out_.Print({{"name", names_[index]}, {"ended", true}}) : out_.Line(names_[index] + ": " + why);
        if (Finished()) {
            const uint64_t one = 1;
            (void)!write(wake_, &one, sizeof one);
        }
    }

    const Output& out_;
    const TypeTable& types_;
    const std::vector<std::string>& names_;
    const std::vector<SymbolInfo>& entries_;
    const std::optional<unsigned> count_;
    std::mutex mutex_;
    unsigned shown_ = 0;
    std::vector<bool> ended_;
    size_t endedCount_ = 0;
    bool closed_ = false;
    int wake_ = -1;
    std::vector<uint32_t> handles_;
};

// The watcher of this process's watch command, told of renewals.
std::atomic<Watcher*> renewing{nullptr};

void OnRenewed(RovAddr_*, uint32_t, uint32_t newHandle, uint32_t result, uint32_t index) {
    if (Watcher* w = renewing.load()) w->Renewed(index, newHandle, result);
}

}  // namespace

int WatchCommand(Session& session, const Output& out, const WatchOptions& options, int stopFd) {
    if (options.count && *options.count == 0) return kExitOk;
    SymbolClient symbols(session.Client(), session.Target());
    std::vector<SymbolInfo> entries;
    TypeTable types;
    std::string failed;
    if (Status s = DescribeNames(symbols, options.names, &entries, &types, &failed); !s.ok()) {
        return Report(out, failed.empty() ? "watch: datatype upload" : "watch " + failed, s);
    }
    // The receive thread may still be in a delivery when this command ends: the watcher lives
    // as long as the client, and is closed before anything it refers to goes.
    auto watcher = std::make_shared<Watcher>(out, types, options.names, entries, options.count);
    session.KeepUntilClosed(watcher);
    if (watcher->WakeFd() < 0) return out.Fail("watch", std::strerror(errno));
    HandleSet handles(symbols);
    // Deleted on every way out, before the handles they watch are released.
    struct Registrations {
        Session& session;
        Watcher& watcher;
        ~Registrations() {
            watcher.Close();
            renewing = nullptr;
            for (uint32_t id : watcher.Handles()) {
                if (id != 0) (void)session.Client().QelSyncDelDeviceNotificationReq(session.Target(), id);
            }
        }
    } registrations{session, *watcher};
    // Through a restart of the router the watches go on: the client registers again, and so do
    // its notifications.
    renewing = watcher.get();
    session.Client().QelSyncSetRenewedCallback(&OnRenewed);
    session.Client().RovSetReconnect(1);

    for (size_t i = 0; i < options.names.size(); ++i) {
        uint32_t handle = 0;
        if (Status s = handles.Take(options.names[i], &handle); !s.ok()) return Report(out, "watch " + options.names[i], s);
        QelNotificationAttrib attrib{};
        attrib.dataLength = entries[i].size;
        attrib.transMode = options.onChange ? QELTRANS_SERVERONCHANGE : QELTRANS_SERVERCYCLE;
        attrib.maxDelay = 0;
        attrib.cycleTime = options.onChange ? 0 : options.cycleMs * k100nsPerMs;
        uint32_t id = 0;
        const auto r = static_cast<uint32_t>(session.Client().QelSyncAddDeviceNotificationReq(
            session.Target(), kQelIgSymValueByHandle, handle, &attrib, watcher.get(), static_cast<uint32_t>(i), &id));
        if (r != 0) return out.Fail("watch " + options.names[i], r);
        watcher->Registered(static_cast<uint32_t>(i), id);
    }
    // Until Ctrl-C, the count, or the end of every watch; the router's going and coming back
    // is told as it is seen.
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {watcher->WakeFd(), POLLIN, 0}};
    bool connected = true;
    for (;;) {
        const int n = poll(fds, 2, kConnectionCheckMs);
        if (n > 0) return kExitOk;
        if (n < 0 && errno != EINTR) return out.Fail("watch: waiting for notifications", std::strerror(errno));
        if ((session.Client().RovPortConnected() == 1) != connected) {
            connected = !connected;
            watcher->RouterNews(connected);
        }
    }
}

}  // namespace oxqel::tool
