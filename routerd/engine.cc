/*
 * Decides for each message whether its sender may send it, where it goes, and what comes back when
 * it cannot go there. Route checks the source and passes on to RouteFrom, which RouteFromLink
 * enters directly; from there a message goes to a port's link, to the remote nodes, to the
 * router's own port, or into Refuse. Refuse turns the header into an answer and hands it to
 * DeliverAnswer, which never refuses in turn, so the path ends. The registration state ties this
 * together: ports_ names the link receiving for a port, while serials_ keeps its number after that
 * link is gone.
 */
#include "engine.h"

#include <oxqel/error_codes.h>

#include <cstring>

namespace oxqel::router {

namespace {

// Copies the header out, because the bytes may lie at any alignment; the message must hold at
// least a whole header.
RovHead LoadHead(const uint8_t* message) {
    RovHead head;
    std::memcpy(&head, message, sizeof head);
    return head;
}

}  // namespace

// The trailing parentheses zero both arrays: a null link marks a free port, and serial 0 is one
// that Register never hands out.
Engine::Engine(const EngineConfig& config)
    : config_(config), ports_(new Link*[65536]()), serials_(new uint32_t[65536]()) {}

bool Engine::IsLocal(const RovNetId_& netId) const {
    return netId == config_.netId || netId == wire::kLocalRouterNetId;
}

void Engine::SetForwarders(const std::vector<uint16_t>& ports) {
    forwarders_.reset();
    for (uint16_t port : ports) forwarders_.set(port);
}

Engine::Room Engine::RoomFor(const Link& link, size_t bodySize) const {
    const Mailbox& box = link.out_;
    if (box.Messages() >= config_.mailboxMessages) return Room::kMailboxFull;
    const size_t span = wire::FrameSpan(bodySize);
    // An empty mailbox skips the byte limit, so a single frame larger than mailboxBytes is not
    // turned away here.
    if (box.Messages() != 0 && box.Bytes() + span > config_.mailboxBytes) return Room::kMailboxFull;
    // Only what passes each mailbox's free part counts against all mailboxes: a port that reads
    // is served however full the others are.
    const uint64_t grow = Mailbox::Beyond(box.Bytes() + span) - Mailbox::Beyond(box.Bytes());
    // With 60 KiB held and a span of 10 KiB, only the 6 KiB above the free 64 KiB count as growth.
    // A frame that adds no growth passes even at the common limit, and while nothing is counted
    // yet one frame passes whatever its size.
    const uint64_t all = counters_.queuedBytes;
    if (grow != 0 && all != 0 && all + grow > config_.mailboxesBytes) return Room::kAllFull;
    return Room::kYes;
}

uint16_t Engine::OwnPort(const Link& from) const {
    if (from.port_) return from.port_;
    // Port 0 is never registered, so its entry stays null and a link that neither receives nor
    // sends for a port ends up with 0.
    const Link* holder = ports_[from.sendsFor_];
    return from.sendsFor_ && holder && SameProcess(holder->peer_, from.peer_) ? from.sendsFor_ : 0;
}

// A forward names another requester as the source on purpose: a request (never an answer)
// from a connection that holds a port, by the router's own user, root, or a listed forwarder.
bool Engine::MaySendAs(const Link& from, const RovHead& head) const {
    if (IsLocal(head.source.netId)) {
        const uint16_t port = head.source.port;
        const Link* holder = ports_[port];
        if (holder == &from || (holder && SameProcess(holder->peer_, from.peer_))) return true;
        // Deregister leaves serials_ alone, so this still matches after the receiving link has
        // gone, until Register gives the port a new serial. Port 0 is excluded because sendsFor_ 0
        // means that nothing was announced.
        if (port != 0 && from.sendsFor_ == port && from.sendsForSerial_ == serials_[port])
            return true;
    }
    if (head.stateFlags & ROVSTATE_RESPONSE) return false;
    const uint16_t own = OwnPort(from);
    return own != 0 && (from.peer_.mayControl || forwarders_[own]);
}

// The refusal goes to the sender's own port, never to the port it named: that port did not
// send it, and a refusal would pass for that port's answer.
void Engine::RefuseForged(const Link& from, const uint8_t* message) {
    ++counters_.sourceRefused;
    const uint16_t own = OwnPort(from);
    // Without a port of its own the sender cannot be answered, so the message is counted and
    // dropped.
    if (own == 0) return;
    RovHead head = LoadHead(message);
    // Refuse swaps source and target, so the port written here as the source becomes the
    // destination of the refusal.
    head.source.netId = config_.netId;
    head.source.port = own;
    uint8_t bytes[sizeof head];
    std::memcpy(bytes, &head, sizeof head);
    Refuse(bytes, kRovErrSourceNotHeld, 0);
}

bool Engine::Deliver(Link& link, wire::FrameKind kind, const uint8_t* body, size_t size) {
    link.out_.CountIn(&counters_.queuedBytes);
    // The direct hand-over is tried only while the mailbox is empty; otherwise this frame would
    // overtake those already waiting.
    if (link.out_.Empty() && link.TakeNow(kind, body, size)) return true;
    if (!link.out_.Append(kind, body, size)) {
        ++counters_.allocationFailures;
        return false;
    }
    link.Queued();
    return true;
}

void Engine::Route(Link& from, const uint8_t* message, uint32_t size) {
    if (!MaySendAs(from, LoadHead(message))) return RefuseForged(from, message);
    RouteFrom(message, size, false);
}

void Engine::RouteFromLink(const uint8_t* message, uint32_t size) {
    RouteFrom(message, size, true);
}

void Engine::RouteFrom(const uint8_t* message, uint32_t size, bool fromLink) {
    const RovHead head = LoadHead(message);
    // Only the router speaks for the router: a receiving port would take such a message as the
    // router's own word.
    if (wire::SpeaksForTheRouter(head.commandId, head.stateFlags)) {
        ++counters_.forgedRefused;
        // The flag is cleared so that the refusal does not carry ROVSTATE_SYSTEMCMD back to the
        // sender.
        return Refuse(message, kRovErrCommandNotHandled, ROVSTATE_SYSTEMCMD);
    }
    const bool answer = (head.stateFlags & ROVSTATE_RESPONSE) != 0;
    // Answers branch off before the started check, so replies to earlier requests still arrive
    // while the router is stopped.
    if (answer) return DeliverAnswer(message, size, fromLink);
    if (!started_) return Refuse(message, kRovErrRouterNotActivated);
    if (!IsLocal(head.target.netId)) {
        if (fromLink || !config_.remote) return Refuse(message, kRovErrTargetMachineNotFound);
        const uint32_t refused = config_.remote->Forward(message, size);
        if (refused) Refuse(message, refused);
        return;
    }
    if (head.target.port == kRouterPort) return ServeRouterPort(message, size);
    Link* link = ports_[head.target.port];
    if (!link) return Refuse(message, kRovErrTargetPortNotFound);
    switch (RoomFor(*link, size)) {
        case Room::kYes:
            break;
        case Room::kMailboxFull:
            ++counters_.mailboxFullRefused;
            ++link->lost_;
            return Refuse(message, kRovErrMailboxFull);
        case Room::kAllFull:
            ++counters_.mailboxesFullRefused;
            ++link->lost_;
            return Refuse(message, kRovErrMailboxFull);
    }
    if (!Deliver(*link, wire::FrameKind::kMessage, message, size))
        Refuse(message, kRovErrMailboxFull);
}

// Answers go where they can and are dropped otherwise: answering an answer could loop.
void Engine::DeliverAnswer(const uint8_t* answer, uint32_t size, bool fromLink) {
    const RovHead head = LoadHead(answer);
    if (!IsLocal(head.target.netId)) {
        if (!fromLink && config_.remote)
            (void)config_.remote->Forward(answer, size);  // counted by the link
        return;
    }
    if (head.target.port == kRouterPort) return;
    Link* link = ports_[head.target.port];
    if (!link) {
        ++counters_.answersDropped;
        return;
    }
    if (RoomFor(*link, size) != Room::kYes) {
        ++counters_.answersDropped;
        ++link->lost_;
        return;
    }
    (void)Deliver(*link, wire::FrameKind::kMessage, answer, size);
}

void Engine::Refuse(const uint8_t* message, uint32_t error, uint16_t clearFlags) {
    RovHead head = LoadHead(message);
    if (head.stateFlags & ROVSTATE_RESPONSE) return;
    std::swap(head.target, head.source);
    head.stateFlags = static_cast<uint16_t>((head.stateFlags & ~clearFlags) | ROVSTATE_RESPONSE);
    // Only the header goes back, so the length has to say that no data follows.
    head.length = 0;
    head.errorCode = error;
    uint8_t bytes[sizeof head];
    std::memcpy(bytes, &head, sizeof head);
    // fromLink keeps its default of false, so the refusal of a message that came over a link can
    // leave again through the remote nodes.
    DeliverAnswer(bytes, sizeof bytes);
}

// There is no RoomFor check on this path: a mailbox too full for messages is still offered its
// status frames.
void Engine::SendStatus(Link& link, uint16_t port, uint16_t status) {
    uint8_t body[wire::kStatusBodySize];
    le::Store16(body, port);
    le::Store16(body + 2, status);
    (void)Deliver(link, wire::FrameKind::kStatus, body, sizeof body);
}

bool Engine::SetStarted(bool started) {
    if (started == started_) return false;
    started_ = started;
    const uint16_t status = started ? wire::kReadStarted : wire::kReadStopped;
    for (uint32_t port = 0; port < 65536; ++port) {
        if (Link* link = ports_[port]) SendStatus(*link, static_cast<uint16_t>(port), status);
    }
    return true;
}

// Only notifies: the ports stay registered and their mailboxes keep what they hold.
void Engine::Shutdown() {
    for (uint32_t port = 0; port < 65536; ++port) {
        if (Link* link = ports_[port])
            SendStatus(*link, static_cast<uint16_t>(port), wire::kReadRemoved);
    }
}

// The port goes away: what still waits for it goes back to its senders as "port not found".
void Engine::Deregister(Link& link) {
    const uint16_t port = link.port_;
    if (port == 0) return;
    // The port is freed before the mailbox is drained: a refusal addressed to this same port then
    // finds no link and is dropped, instead of landing in the mailbox being emptied.
    ports_[port] = nullptr;
    link.port_ = 0;
    --portCount_;
    grants_.DropPort(port);
    link.grants_ = 0;
    link.lost_ = 0;
    link.out_.TakeMessages([this](const uint8_t* body, uint32_t size) {
        (void)size;
        Refuse(body, kRovErrTargetPortNotFound);
    });
}

void Engine::Detach(Link& link) {
    // Has to come before Clear, which would discard the waiting messages whose senders are still
    // owed a refusal.
    Deregister(link);
    link.sendsFor_ = 0;
    link.drivers_.clear();
    link.out_.Clear();
    link.out_.StopCounting();
}

uint16_t Engine::FindDynamicPort() {
    constexpr uint32_t kCount = kDynamicLast - kDynamicFirst + 1;
    for (uint32_t i = 0; i < kCount; ++i) {
        // The search starts at nextDynamic_ and wraps within the 32767 ports of the range: from
        // 65534 the next candidate is (32766 + 1) % 32767 = 0, which is port 32768. Moving the
        // start past each port found delays the reuse of a port just freed.
        const uint16_t port =
            static_cast<uint16_t>(kDynamicFirst + (nextDynamic_ - kDynamicFirst + i) % kCount);
        if (!ports_[port]) {
            nextDynamic_ = port == kDynamicLast ? kDynamicFirst : static_cast<uint16_t>(port + 1);
            return port;
        }
    }
    return 0;
}

}  // namespace oxqel::router
