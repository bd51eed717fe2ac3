// The router device as a handle: one connection to the router's socket in the device folder
// (docs/router-protocol.md). Writes send one message each; device requests wait for their
// answer; reads take the messages and notifications the router pushes for the connection's
// port, in order.
//
// Frames are received in large chunks into one buffer owned by the handle, so a backlog costs
// one system call for many messages. ReadInPlace hands a message over where it lies in that
// buffer; Read copies it into the caller's buffer and answers status 4 when it does not fit.
//
// A handle holds the socket alone until its reader first asks for ReadSignal (an epoll set of
// the socket); an eventfd joins that set only once another thread has parsed items for a
// waiting reader, and a request that waits makes one for its own wait.
//
// A waiting reader may lend the socket to one caller that waits for its own answer (TakeAnswer):
// the socket leaves the reader's set, so the reader sleeps on while the caller reads; the caller
// takes the front message only if it is such an answer, and gives the socket back otherwise. No
// wake-up of the reader is spent on an answer the caller takes.
//
// A handle that runs out of memory ends: its reads and requests answer ENOMEM from then on. No
// operation throws.
//
// Thread safety: Write and IoControl may be called from any thread at the same time as one
// reading thread and one borrowing caller. Any of them may take bytes off the socket; answers go
// to the request that waits for them, messages stay for the reader, and ReadSignal tells the
// reader when to look.
#pragma once

#include <oxqel/device_io.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/wait.h"

namespace oxqel {

class DeviceHandle {
public:
    DeviceHandle();
    ~DeviceHandle();
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    // Connects to the device called name: the socket of that name in the device folder.
    // Returns 0 or the errno number (ENOENT or ECONNREFUSED when no router runs).
    [[nodiscard]] uint32_t Open(const std::string& name);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Writes one whole message (size = 32 + its length); *done = size. 0 or an errno number.
    [[nodiscard]] uint32_t Write(const void* message, uint32_t size, uint32_t* done);
    // Writes a run of message frames already framed as the stream carries them (header, whole
    // message, padding), all with one system call where the socket takes them. 0 or an errno
    // number; the caller has framed every message it queued.
    [[nodiscard]] uint32_t WriteFrames(const void* frames, size_t size);

    // A device request; waits for its answer. 0 or an errno number (the router's, or
    // ECONNRESET when the connection ended, ETIMEDOUT after 30 s without an answer).
    [[nodiscard]] uint32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                     uint32_t outSize, uint32_t* done);

    // Takes the next item: 0 with *n = a status (1 to 5) or, for a message, its size and
    // *message pointing at it. The message stays valid, and may be changed, until the next
    // ReadInPlace. Returns 997 when nothing waits yet; ReadSignal then turns readable when it is
    // worth asking again. After the connection ended the result is status 5.
    [[nodiscard]] uint32_t ReadInPlace(uint8_t** message, uint32_t* n);

    // A read into buf. A message larger than size answers 4 with its size in the first 4 bytes
    // of buf and stays for the next read. Without an item: blocking (ov null) waits; with ov the
    // read is pending (997) and completes in GetOverlappedResult.
    [[nodiscard]] uint32_t Read(void* buf, uint32_t size, uint32_t* done, OVERLAPPED* ov);
    // Completes a pending read if an item is there now (or, with wait, once one is); true when
    // the read is complete, with *done its byte count.
    bool GetOverlappedResult(OVERLAPPED* ov, uint32_t* done, bool wait);
    // Forgets a pending read.
    void CancelIo();

    // The reader's wait; made at the first call (its descriptor is -1 when it could not be).
    Waitable& ReadSignal();
    // Wakes a reader waiting on ReadSignal, and a caller reading its own answer, for good: the
    // socket is shut for reading. For the end of the connection's reading.
    void StopReading();

    // Whether a message of size bytes is an answer the caller may take, from its 32-byte header
    // (all of it that has been read when this is asked).
    using AnswerMatch = bool (*)(const uint8_t* message, uint32_t size, void* context);
    // Borrows the socket from a reader that waits with nothing left to deliver: false (and
    // nothing changes) when there is no such reader or another caller has it.
    bool Borrow();
    // With the socket borrowed: waits at most timeoutMs until a message is at the front of the
    // stream. 0 with *message and *n when it is one that match accepts (it stays valid until
    // GiveBack); 997 when the time ran out; any other value when the front is not for the caller
    // (or the stream ended): the caller gives the socket back and leaves it to the reader.
    [[nodiscard]] uint32_t TakeAnswer(AnswerMatch match, void* context, uint32_t timeoutMs,
                                      uint8_t** message, uint32_t* n);
    // Ends a Borrow: the socket returns to the reader's set, which wakes the reader only if
    // something waits for it. Close waits for a borrowed socket to be given back.
    void GiveBack();

private:
    struct Answer {
        uint32_t tag;
        uint32_t status;
        std::vector<uint8_t> output;
    };
    class Signal final : public Waitable {
    public:
        int WaitFd() const override { return fd; }
        bool Acquire() override { return true; }
        int fd = -1;
    };

    uint8_t* Base() { return reinterpret_cast<uint8_t*>(buffer_.get()); }
    void EndLend();
    void ClearItemsSignal();
    void NotifyReader();
    bool FrontItem(uint32_t* kind, uint8_t** body, uint32_t* size);
    void PopItem();
    bool Fill();
    bool MakeRoom(size_t wanted);
    void Fail(uint32_t error);
    void Parse();
    bool TakeInto(void* buf, uint32_t size, uint32_t* done);
    bool WaitForData(uint32_t timeoutMs);
    uint32_t PeekAnswer(AnswerMatch match, void* context, uint8_t** message, uint32_t* n);

    int fd_ = -1;
    std::atomic<uint32_t> nextTag_{1};
    std::mutex writeMutex_;  // one frame at a time on the stream

    std::mutex readMutex_;                // guards everything below
    std::unique_ptr<uint64_t[]> buffer_;  // 8-aligned, so every frame body is
    size_t capacity_ = 0;
    size_t start_ = 0;                     // first byte not yet taken
    size_t parsed_ = 0;                    // end of the whole frames seen
    size_t end_ = 0;                       // end of the bytes received
    bool lent_ = false;                    // a message handed out in place is in use
    bool lentInCurrent_ = false;           // and it lies in buffer_ (else in retired_)
    std::unique_ptr<uint64_t[]> retired_;  // the buffer holding a lent message after a move
    bool ended_ = false;                   // the router closed the connection or broke the protocol
    uint32_t failed_ = 0;          // ENOMEM once memory ran out: reads and requests answer it
    bool drained_ = false;         // the last receive took less than it could: the socket is empty
    bool itemsSignalled_ = false;  // itemsReady_ is set
    bool itemsInSet_ = false;      // itemsReady_ is in the reader's set
    bool readerWaits_ = false;     // the in-place reader found nothing and waits on the signal
    bool borrowed_ = false;        // a caller reads the socket: it is out of the reader's set
    std::condition_variable returned_;  // borrowed_ went false
    std::vector<Answer> answers_;
    std::vector<Event*> answerWaiters_;  // requests waiting for an answer another thread may parse
    void* pendingBuf_ = nullptr;
    uint32_t pendingSize_ = 0;
    OVERLAPPED* pendingOv_ = nullptr;

    Event itemsReady_{EventReset::kManual};  // items were parsed by a thread that is not the reader
    Signal signal_;  // the reader's epoll set: the socket, and itemsReady_ once needed
};

}  // namespace oxqel
