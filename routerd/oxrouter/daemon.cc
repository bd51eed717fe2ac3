#include "daemon.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "oxqel/internal/spin.h"
#include "oxqel/internal/sqlite_registry_store.h"
#include "tcp.h"

namespace oxqel::router {

namespace {

constexpr int kExitFlushMs = 2000;
// Bytes waiting to be written to a link above which the link is not read: a client that sends
// requests and never reads cannot make the daemon queue answers without bound.
constexpr size_t kOutgoingLimit = 4u << 20;
// The low-latency spin polls at every step and gives the processor away every few.
constexpr unsigned kSpinYieldEvery = 8;
// A connection whose message was refused because all mailboxes together are full is not read
// for this long: the router's thread does not spend itself taking in what it can only refuse,
// and the sender feels it as a socket that takes nothing for a while.
constexpr uint64_t kThrottleMs = 10;

}  // namespace

class Daemon::SocketLink final : public Link {
public:
    SocketLink(Daemon& daemon, int fd, PeerInfo peer)
        : Link(peer), daemon_(daemon), fd_(fd), in_(*daemon.budget_) {}

    Daemon& daemon_;
    int fd_;
    InputBuffer in_;             // received bytes
    std::vector<uint8_t> tail_;  // rest of a frame the socket took only in part
    size_t tailSent_ = 0;
    bool dirty_ = false;
    bool writeArmed_ = false;      // waits for the socket to take more
    bool paused_ = false;          // not read while more than kOutgoingLimit bytes wait to go out
    uint64_t throttledUntil_ = 0;  // not read before then (monotonic ms): all mailboxes were full
    bool polledRead_ = true;       // what the poller watches now
    bool polledWrite_ = false;
    bool closed_ = false;

    size_t OutgoingBytes() { return tail_.size() - tailSent_ + Out().Bytes(); }

private:
    void Queued() override { daemon_.MarkDirty(*this); }
};

Daemon::Daemon(const DaemonOptions& options) : options_(options) {}

// The socket goes first: a client that sees its connection end finds no router to reach.
Daemon::~Daemon() {
    if (listener_ >= 0) {
        os::Close(listener_);
        os::Unlink(socketPath_);
    }
    for (SocketLink* link : links_) {
        os::Close(link->fd_);
        delete link;
    }
    os::Close(signals_);
    os::Close(spare_);
    os::Close(logFile_);
}

bool Daemon::Open(RovNetId_ netId, std::string* why) {
    if (!poller_.Valid()) return *why = "cannot create the poller", false;
    descriptorLimit_ = os::RaiseDescriptorLimit();
    os::ReturnLargeBlocksAtOnce();
    spare_ = os::OpenSpareDescriptor();
    if (!os::PrepareDeviceFolder(options_.deviceFolder, why)) return false;
    socketPath_ = options_.deviceFolder + "/OxRouter";
    if (os::SocketAnswers(socketPath_)) return *why = "another router serves " + socketPath_, false;
    signals_ = os::OpenTerminationSignals();
    if (signals_ < 0) return *why = "cannot watch for termination signals", false;
    uint32_t error = 0;
    listener_ = os::Listen(socketPath_, &error);
    if (listener_ < 0) {
        *why = "cannot listen on " + socketPath_ + ": " + std::strerror(static_cast<int>(error));
        return false;
    }
    poller_.Add(listener_, &listener_, false);
    poller_.Add(signals_, &signals_, false);
    EngineConfig config;
    config.netId = netId;
    config.mailboxMessages = options_.mailboxMessages;
    config.mailboxBytes = options_.mailboxBytes;
    config.mailboxesBytes = options_.mailboxesBytes;
    config.pid = os::ProcessId();
    config.mayShutDown = true;
    try {
        engine_ = std::make_unique<Engine>(config);
        answer_.resize(wire::kMaxAnswerBody);
    } catch (const std::bad_alloc&) {
        return *why = "not enough memory to start", false;
    }
    engine_->Counters().inputLimit = options_.inputBytes;
    budget_ = std::make_unique<InputBudget>(options_.inputBytes, engine_->Counters().inputHeld);
    store_ = std::make_unique<SqliteRegistryStore>(options_.storeFile);
    options_.links.descriptorLimit = descriptorLimit_;
    remote_ = std::make_unique<link::RemoteLinks>(options_.links, *store_, netId, *budget_,
                                                  [this](const std::string& line) { Log(line); });
    remote_->Attach(*engine_);
    engine_->SetRemoteNodes(remote_.get());
    if (!remote_->Open(why)) return false;
    poller_.Add(remote_->Fd(), &remote_, false);
    return true;
}

std::string Daemon::ChooseDetachedLog() {
    if (os::SystemLogAnswers()) return {};
    const std::string path = options_.deviceFolder + "/oxrouter.log";
    uint32_t error = 0;
    logFile_ = os::OpenAppend(path, &error);
    if (logFile_ < 0) {
        return "no system log takes messages (/dev/log), and " + path + " cannot be opened (" +
               std::strerror(static_cast<int>(error)) +
               "): the detached router's log is lost; run it with --foreground";
    }
    return "no system log takes messages (/dev/log): the log goes to " + path;
}

void Daemon::Log(const std::string& line) {
    if (!detached_ || logFile_ < 0) return link::tcp::LogLine(detached_, line);
    char when[32] = "";
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local))
        (void)std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    (void)os::WriteAll(logFile_, std::string(when) + " oxrouter: " + line + "\n");
}

template <typename F>
void Daemon::Guarded(SocketLink& link, F&& work) {
    try {
        work();
    } catch (const std::bad_alloc&) {
        ++engine_->Counters().allocationFailures;
        CloseLink(link);
    }
}

int Daemon::WaitForEvents(os::Poller::Ready* ready, int max, bool busy) {
    int n = 0;
    if (busy && oxqel::SpinUntil(
                    options_.spinUs, [&] { return (n = poller_.Wait(ready, max, 0)) != 0; },
                    kSpinYieldEvery, 1)) {
        return n;
    }
    return poller_.Wait(ready, max, throttled_.empty() ? -1 : static_cast<int>(kThrottleMs));
}

void Daemon::Run() {
    os::Poller::Ready ready[256];
    for (int n = 0;;) {
        n = WaitForEvents(ready, 256, n > 0 && options_.spinUs != 0);
        bool terminate = false;
        for (int i = 0; i < n; ++i) {
            if (ready[i].tag == &listener_) {
                AcceptAll();
            } else if (ready[i].tag == &signals_) {
                os::DrainSignal(signals_);
                terminate = true;
            } else if (ready[i].tag == &remote_) {
                remote_->Poll();
            } else {
                auto* link = static_cast<SocketLink*>(ready[i].tag);
                if (link->closed_) continue;
                Guarded(*link, [&] {
                    // A paused link reports only hang-up and failure, which the next write meets;
                    // a throttled one is read at once then, to find its end.
                    if (ready[i].readable) link->paused_ ? Flush(*link) : ReadFrom(*link);
                    if (ready[i].writable && !link->closed_) Flush(*link);
                });
            }
        }
        ResumeThrottled();
        FlushAll();
        ReapClosed();
        if (terminate || engine_->ShutdownRequested()) break;
    }
    engine_->Shutdown();
    remote_->Shutdown(kExitFlushMs / 2);
    FlushBeforeExit();
}

void Daemon::AcceptAll() {
    for (;;) {
        PeerInfo peer;
        uint32_t error = 0;
        const int fd = os::Accept(listener_, &peer, &error);
        if (fd < 0) {
            if (error != EMFILE && error != ENFILE) return;
            if (spare_ < 0) {
                acceptPaused_ = true;
                poller_.Remove(listener_);
                return;
            }
            if (!RefuseConnection()) return;
            continue;
        }
        if (refusedInRow_ != 0) {
            Log("accepting connections again, after refusing " + std::to_string(refusedInRow_));
            refusedInRow_ = 0;
        }
        auto* link = new (std::nothrow) SocketLink(*this, fd, peer);
        bool kept = false;
        if (link && link->in_.Allocate()) {
            try {
                links_.push_back(link);
                kept = true;
                dirty_.reserve(links_.size());  // so that listing a link never allocates
                throttled_.reserve(links_.size());
            } catch (const std::bad_alloc&) {
                if (kept) links_.pop_back();
                kept = false;
            }
        }
        if (!kept) {
            ++engine_->Counters().allocationFailures;
            os::Close(fd);
            delete link;
            continue;
        }
        if (!poller_.Add(fd, link, false)) CloseLink(*link);
    }
}

bool Daemon::RefuseConnection() {
    os::Close(spare_);
    PeerInfo peer;
    uint32_t error = 0;
    const int fd = os::Accept(listener_, &peer, &error);
    if (fd >= 0) os::Close(fd);
    spare_ = os::OpenSpareDescriptor();
    if (fd < 0) return false;
    ++engine_->Counters().connectionsRefused;
    if (refusedInRow_++ == 0) {
        Log("at the limit of " + std::to_string(descriptorLimit_) +
            " open descriptors: refusing new connections");
    }
    return true;
}

void Daemon::ResumeAccepting() {
    if (!acceptPaused_) return;
    if (spare_ < 0) spare_ = os::OpenSpareDescriptor();
    acceptPaused_ = !poller_.Add(listener_, &listener_, false);
}

void Daemon::ReadFrom(SocketLink& link) {
    InputBuffer& in = link.in_;
    if (in.Room() == 0) {
        // A frame larger than the buffer fills it (its header was checked when it came): grow
        // with what arrives, within the budget of all links.
        const size_t span = wire::FrameSpan(wire::LoadFrameHeader(in.Data()).size);
        switch (in.MakeRoom(span)) {
            case InputBuffer::Grow::kOk:
                break;
            case InputBuffer::Grow::kOverBudget:
                ++engine_->Counters().inputLimitClosed;
                return CloseLink(link);
            case InputBuffer::Grow::kNoMemory:
                ++engine_->Counters().allocationFailures;
                return CloseLink(link);
        }
        if (in.Room() == 0) return;
    }
    // At most a standard buffer's worth a round, also of a large frame: a connection that sends
    // large messages flat out holds up the others for that long only (the rest stays readable).
    uint32_t error = 0;
    const size_t room = std::min(in.Room(), kStandardInput);
    const long n = os::Receive(link.fd_, in.Data() + in.Used(), room, &error);
    if (n == 0 || (n < 0 && error != EAGAIN && error != EINTR)) return CloseLink(link);
    if (n < 0) return;
    in.Received(static_cast<size_t>(n));
    if (static_cast<size_t>(n) == room) in.Filled();
    HandleReceived(link);
    Repoll(link);
}

void Daemon::HandleReceived(SocketLink& link) {
    InputBuffer& in = link.in_;
    size_t pos = 0;
    while (in.Used() - pos >= wire::kFrameHeaderSize) {
        if (link.OutgoingBytes() > kOutgoingLimit) {
            link.paused_ = true;
            break;
        }
        if (link.throttledUntil_ != 0) break;
        const wire::FrameHeader header = wire::LoadFrameHeader(in.Data() + pos);
        if (!wire::FrameHeaderValid(header, false)) return CloseLink(link);
        const size_t span = wire::FrameSpan(header.size);
        if (in.Used() - pos < span) break;
        if (!HandleFrame(link, header, in.Data() + pos + wire::kFrameHeaderSize)) {
            return CloseLink(link);
        }
        pos += span;
    }
    in.Consume(pos);  // the partial frame, if any, moves to the front
}

bool Daemon::HandleFrame(SocketLink& link, const wire::FrameHeader& header, const uint8_t* body) {
    if (header.kind == static_cast<uint32_t>(wire::FrameKind::kMessage)) {
        if (!wire::MessageBodyConsistent(body, header.size)) return false;
        const uint32_t allFull = engine_->Counters().mailboxesFullRefused;
        engine_->Route(link, body, header.size);
        if (engine_->Counters().mailboxesFullRefused != allFull) Throttle(link);
        return true;
    }
    // A request: tag, code, output capacity, input.
    const uint32_t tag = le::Load32(body);
    const uint32_t code = le::Load32(body + 4);
    const uint32_t capacity =
        std::min<uint32_t>(le::Load32(body + 8), wire::kMaxAnswerBody - wire::kAnswerPrefixSize);
    uint8_t* out = answer_.data() + wire::kAnswerPrefixSize;
    uint32_t outSize = 0;
    const uint32_t status =
        engine_->Request(link, code, body + wire::kRequestPrefixSize,
                         header.size - wire::kRequestPrefixSize, out, capacity, &outSize);
    if (status != 0) outSize = 0;
    le::Store32(answer_.data(), tag);
    le::Store32(answer_.data() + 4, status);
    if (!link.Out().Append(wire::FrameKind::kAnswer, answer_.data(),
                           wire::kAnswerPrefixSize + outSize)) {
        ++engine_->Counters().allocationFailures;
        return false;  // a request left unanswered would hold its client for good
    }
    MarkDirty(link);
    return true;
}

void Daemon::Flush(SocketLink& link) {
    SendQueued(link);
    if (!link.closed_ && link.paused_ && link.OutgoingBytes() <= kOutgoingLimit) {
        // The client has read enough: handle what was received before the pause, then read on.
        link.paused_ = false;
        HandleReceived(link);
    }
    if (!link.closed_) Repoll(link);
}

void Daemon::Throttle(SocketLink& link) {
    if (link.throttledUntil_ != 0) return;
    link.throttledUntil_ = os::MonotonicMs() + kThrottleMs;
    throttled_.push_back(&link);  // room for every link (AcceptAll)
}

// Throttled links whose time is up are read again, from what they had sent before.
void Daemon::ResumeThrottled() {
    if (throttled_.empty()) return;
    const uint64_t now = os::MonotonicMs();
    for (size_t i = 0; i < throttled_.size();) {
        SocketLink& link = *throttled_[i];
        if (!link.closed_ && now < link.throttledUntil_) {
            ++i;
            continue;
        }
        throttled_[i] = throttled_.back();
        throttled_.pop_back();
        link.throttledUntil_ = 0;
        if (link.closed_) continue;
        Guarded(link, [&] {
            HandleReceived(link);
            Repoll(link);
        });
    }
}

void Daemon::Repoll(SocketLink& link) {
    const bool read = !link.paused_ && link.throttledUntil_ == 0;
    if (link.closed_ || (link.polledRead_ == read && link.polledWrite_ == link.writeArmed_)) return;
    link.polledRead_ = read;
    link.polledWrite_ = link.writeArmed_;
    poller_.Modify(link.fd_, &link, read, link.writeArmed_);
}

void Daemon::SendQueued(SocketLink& link) {
    uint32_t error = 0;
    while (link.tailSent_ < link.tail_.size()) {
        const long n = os::Send(link.fd_, link.tail_.data() + link.tailSent_,
                                link.tail_.size() - link.tailSent_, &error);
        if (n < 0 && error == EAGAIN) goto blocked;
        if (n < 0) return CloseLink(link);
        link.tailSent_ += static_cast<size_t>(n);
    }
    DropTail(link);

    while (!link.Out().Empty()) {
        Mailbox& box = link.Out();
        const long n = os::Send(link.fd_, box.Data(), box.Bytes(), &error);
        if (n < 0 && error == EAGAIN) goto blocked;
        if (n < 0) return CloseLink(link);
        // Whole frames leave the mailbox; the rest of a frame sent in part moves to the tail.
        size_t sent = static_cast<size_t>(n);
        size_t whole = 0;
        for (size_t span; whole < sent; whole += span) {
            span = wire::FrameSpan(wire::LoadFrameHeader(box.Data() + whole).size);
            if (whole + span > sent) break;
        }
        const uint8_t* partial = box.Data() + whole;
        const size_t partialSpan =
            whole < sent ? wire::FrameSpan(wire::LoadFrameHeader(partial).size) : 0;
        if (partialSpan) {
            // The rest of the frame still counts in what the mailboxes hold.
            link.tail_.assign(partial + (sent - whole), partial + partialSpan);
            engine_->Counters().queuedBytes += link.tail_.size();
        }
        box.ConsumeBytes(whole + partialSpan);
        if (partialSpan) goto blocked;
    }
    link.writeArmed_ = false;
    return;

blocked:
    link.writeArmed_ = true;
}

// dirty_ has room for every link (AcceptAll), and a link is listed once.
void Daemon::MarkDirty(SocketLink& link) {
    if (link.dirty_ || link.closed_) return;
    link.dirty_ = true;
    dirty_.push_back(&link);
}

void Daemon::FlushDirty() {
    // Flushing may close links and refusals may dirty others; walk by index.
    for (size_t i = 0; i < dirty_.size(); ++i) {
        SocketLink* link = dirty_[i];
        link->dirty_ = false;
        if (!link->closed_ && !link->writeArmed_) Guarded(*link, [&] { Flush(*link); });
    }
    dirty_.clear();
}

void Daemon::FlushAll() {
    do {
        FlushDirty();
        remote_->Flush();
    } while (!dirty_.empty() || remote_->HasQueued());
}

void Daemon::DropTail(SocketLink& link) {
    engine_->Counters().queuedBytes -= link.tail_.size();
    link.tail_.clear();
    link.tailSent_ = 0;
}

void Daemon::CloseLink(SocketLink& link) {
    if (link.closed_) return;
    link.closed_ = true;
    DropTail(link);
    poller_.Remove(link.fd_);
    os::Close(link.fd_);
    link.fd_ = -1;
    engine_->Detach(link);
    anyClosed_ = true;
}

void Daemon::ReapClosed() {
    if (!anyClosed_) return;
    anyClosed_ = false;
    ResumeAccepting();
    std::erase_if(throttled_, [](const SocketLink* link) { return link->closed_; });
    std::erase_if(links_, [](SocketLink* link) {
        if (!link->closed_) return false;
        delete link;
        return true;
    });
    // The buffers of closed links lie between those of others: their pages go back to the
    // system, so that the daemon's size follows the number of its links down again.
    os::ReturnFreeMemory();
}

// Last words: what each link has queued, the removed notification included, within one
// deadline for all; a peer that does not read is left behind.
void Daemon::FlushBeforeExit() {
    const uint64_t deadline = os::MonotonicMs() + kExitFlushMs;
    for (SocketLink* link : links_) {
        if (link->closed_) continue;
        const uint64_t now = os::MonotonicMs();
        const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        const size_t tailLeft = link->tail_.size() - link->tailSent_;
        if (tailLeft &&
            !os::SendAll(link->fd_, link->tail_.data() + link->tailSent_, tailLeft, left)) {
            continue;
        }
        Mailbox& box = link->Out();
        if (!box.Empty()) (void)os::SendAll(link->fd_, box.Data(), box.Bytes(), left);
    }
}

}  // namespace oxqel::router
