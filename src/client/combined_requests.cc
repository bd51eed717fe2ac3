#include "client/combined_requests.h"

#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <cstring>

#include "oxqel/internal/wire_io.h"

namespace oxqel {

namespace {

// One request carries at most this many bytes each way; longer lists take several.
constexpr uint64_t kMaxRequestBytes = 4u << 20;

std::string Fault(const char* service, const std::string& why) {
    return std::string(service) + ": " + why;
}

// The entries [first, end) that fit one request, and the bytes they send and take back: each
// entry costs fixed bytes plus its own.
struct Chunk {
    size_t end = 0;
    uint64_t sent = 0, back = 0;
};
template <typename Cost>
Chunk ChunkAt(size_t count, size_t first, Cost cost) {
    Chunk c{first};
    while (c.end < count) {
        const auto [out, in] = cost(c.end);
        if (c.end > first && (c.sent + out > kMaxRequestBytes || c.back + in > kMaxRequestBytes))
            break;
        c.sent += out;
        c.back += in;
        ++c.end;
    }
    return c;
}

// A chunk of a combined read-write: {group, offset, readLength, writeLength} per entry, then the
// written bytes; the answer {result, length} per entry, then the bytes returned, back to back.
uint32_t ReadWriteChunk(CQelSync& client, RovAddr_& target, size_t first, const Chunk& chunk,
                        const RequestOf& request, const AnswerTo& answer, AnswerBuffers* buffers,
                        Status* fault) {
    const size_t n = chunk.end - first;
    // Every byte of the request is written below.
    const std::unique_ptr<uint8_t[]> sent(new uint8_t[chunk.sent]);
    uint8_t* back = buffers->emplace_back(new uint8_t[chunk.back]).get();
    uint8_t* head = sent.get();
    uint8_t* data = sent.get() + 16 * n;
    for (size_t i = first; i < chunk.end; ++i, head += 16) {
        const SubRequest e = request(i);
        le::Store32(head, e.indexGroup);
        le::Store32(head + 4, e.indexOffset);
        le::Store32(head + 8, e.readLength);
        le::Store32(head + 12, static_cast<uint32_t>(e.write.size()));
        if (!e.write.empty()) std::memcpy(data, e.write.data(), e.write.size());
        data += e.write.size();
    }
    uint32_t got = 0;
    const auto r = static_cast<uint32_t>(
        client.QelSyncReadWriteReq(target, kQelIgCombinedReadWrite, static_cast<uint32_t>(n),
                                   static_cast<uint32_t>(chunk.back), back,
                                   static_cast<uint32_t>(chunk.sent), sent.get(), got));
    if (r != 0) return r;
    WireReader in(back, std::min<uint64_t>(got, chunk.back));
    const uint8_t* bytes = back + 8 * n;
    size_t left = got >= 8 * n ? got - 8 * n : 0;
    for (size_t k = 0; k < n; ++k) {
        uint32_t result = 0, length = 0;
        const uint32_t room = le::Load32(&sent[16 * k + 8]);
        if (!in.Read32(result) || !in.Read32(length) || length > room || length > left) {
            *fault = Status(kQelErrInvalidData,
                            Fault("combined read-write", "the answer does not add up"));
            return 0;
        }
        answer(first + k, result,
               std::string_view(reinterpret_cast<const char*>(bytes), result == 0 ? length : 0));
        bytes += length;
        left -= length;
    }
    return 0;
}

uint32_t WriteChunk(CQelSync& client, RovAddr_& target, SubWrite* e, size_t n, Status* fault) {
    uint64_t writeBytes = 12 * uint64_t{n};
    for (size_t i = 0; i < n; ++i) writeBytes += e[i].data.size();
    std::vector<uint8_t> request(writeBytes), answer(4 * n);
    size_t at = 12 * n;
    for (size_t i = 0; i < n; ++i) {
        le::Store32(&request[12 * i], e[i].indexGroup);
        le::Store32(&request[12 * i + 4], e[i].indexOffset);
        le::Store32(&request[12 * i + 8], static_cast<uint32_t>(e[i].data.size()));
        if (!e[i].data.empty()) std::memcpy(&request[at], e[i].data.data(), e[i].data.size());
        at += e[i].data.size();
    }
    uint32_t got = 0;
    const auto r = static_cast<uint32_t>(client.QelSyncReadWriteReq(
        target, kQelIgCombinedWrite, static_cast<uint32_t>(n), static_cast<uint32_t>(answer.size()),
        answer.data(), static_cast<uint32_t>(writeBytes), request.data(), got));
    if (r != 0) return r;
    if (got != answer.size()) {
        *fault =
            Status(kQelErrInvalidData,
                   Fault("combined write", "the answer has " + std::to_string(got) +
                                               " bytes, not " + std::to_string(answer.size())));
        return 0;
    }
    for (size_t i = 0; i < n; ++i) e[i].result = le::Load32(&answer[4 * i]);
    return 0;
}

// A chunk of a sum-up read: {result, length} per value, then each value at its full length.
uint32_t SumUpChunk(CQelSync& client, RovAddr_& target, SubRead* e, size_t n,
                    AnswerBuffers* buffers, Status* fault) {
    uint64_t total = 8 * uint64_t{n};
    std::vector<uint8_t> request(12 * n);
    for (size_t i = 0; i < n; ++i) {
        le::Store32(&request[12 * i], e[i].indexGroup);
        le::Store32(&request[12 * i + 4], e[i].indexOffset);
        le::Store32(&request[12 * i + 8], e[i].length);
        total += e[i].length;
    }
    uint8_t* answer = buffers->emplace_back(new uint8_t[total]).get();
    uint32_t got = 0;
    const auto r = static_cast<uint32_t>(client.QelSyncReadWriteReq(
        target, kQelIgSumUpReadWithLengths, static_cast<uint32_t>(n), static_cast<uint32_t>(total),
        answer, static_cast<uint32_t>(request.size()), request.data(), got));
    if (r != 0) return r;
    if (got != total) {
        *fault = Status(kQelErrInvalidData,
                        Fault("sum-up read", "the answer has " + std::to_string(got) + " of " +
                                                 std::to_string(total) + " bytes"));
        return 0;
    }
    size_t at = 8 * n;
    for (size_t i = 0; i < n; ++i) {
        e[i].result = le::Load32(&answer[8 * i]);
        e[i].value = answer + at;
        e[i].got = e[i].result == 0 ? std::min(le::Load32(&answer[8 * i + 4]), e[i].length) : 0;
        at += e[i].length;
    }
    return 0;
}

// Runs chunk over the entries in pieces; a request that fails as a whole gives its code to every
// entry of its piece. served is false when the server does not serve the combined service.
template <typename Cost, typename RunChunk, typename Fail>
Status InChunks(size_t count, Cost cost, RunChunk run, Fail fail, bool* served) {
    *served = true;
    for (size_t first = 0; first < count;) {
        const Chunk chunk = ChunkAt(count, first, cost);
        Status fault;
        const uint32_t r = run(first, chunk, &fault);
        if (r == kQelErrServiceNotSupported && first == 0) {
            *served = false;
            return {};
        }
        if (!fault.ok()) return fault;
        if (r != 0) {
            for (size_t i = first; i < chunk.end; ++i) fail(i, r);
        }
        first = chunk.end;
    }
    return {};
}

}  // namespace

Status CombinedReadWrite(CQelSync& client, RovAddr_ target, size_t count, const RequestOf& request,
                         const AnswerTo& answer, AnswerBuffers* buffers) {
    bool served = true;
    Status s = InChunks(
        count,
        [&](size_t i) {
            const SubRequest e = request(i);
            return std::pair<uint64_t, uint64_t>(16 + e.write.size(), 8 + e.readLength);
        },
        [&](size_t first, const Chunk& chunk, Status* fault) {
            return ReadWriteChunk(client, target, first, chunk, request, answer, buffers, fault);
        },
        [&](size_t i, uint32_t r) { answer(i, r, {}); }, &served);
    if (!s.ok() || served) return s;
    for (size_t i = 0; i < count; ++i) {
        const SubRequest e = request(i);
        uint8_t* back = buffers->emplace_back(new uint8_t[e.readLength]).get();
        uint32_t got = 0;
        const auto result = static_cast<uint32_t>(
            client.QelSyncReadWriteReq(target, e.indexGroup, e.indexOffset, e.readLength, back,
                                       static_cast<uint32_t>(e.write.size()), e.write.data(), got));
        answer(i, result,
               std::string_view(reinterpret_cast<const char*>(back),
                                result == 0 ? std::min(got, e.readLength) : 0));
    }
    return {};
}

Status CombinedReadWrite(CQelSync& client, RovAddr_ target, std::vector<SubReadWrite>* entries,
                         AnswerBuffers* buffers) {
    std::vector<SubReadWrite>& e = *entries;
    return CombinedReadWrite(
        client, target, e.size(),
        [&](size_t i) {
            return SubRequest{e[i].indexGroup, e[i].indexOffset, e[i].readLength, e[i].write};
        },
        [&](size_t i, uint32_t result, std::string_view answer) {
            e[i].result = result;
            e[i].answer = answer;
        },
        buffers);
}

Status CombinedWrite(CQelSync& client, RovAddr_ target, std::vector<SubWrite>* entries) {
    bool served = true;
    std::vector<SubWrite>& e = *entries;
    Status s = InChunks(
        e.size(), [&](size_t i) { return std::pair<uint64_t, uint64_t>(12 + e[i].data.size(), 4); },
        [&](size_t first, const Chunk& chunk, Status* fault) {
            return WriteChunk(client, target, e.data() + first, chunk.end - first, fault);
        },
        [&](size_t i, uint32_t r) { e[i].result = r; }, &served);
    if (!s.ok() || served) return s;
    for (SubWrite& e : *entries) {
        e.result = static_cast<uint32_t>(
            client.QelSyncWriteReq(target, e.indexGroup, e.indexOffset,
                                   static_cast<uint32_t>(e.data.size()), e.data.data()));
    }
    return {};
}

Status SumUpRead(CQelSync& client, RovAddr_ target, std::vector<SubRead>* entries,
                 AnswerBuffers* buffers) {
    bool served = true;
    std::vector<SubRead>& e = *entries;
    Status s = InChunks(
        e.size(), [&](size_t i) { return std::pair<uint64_t, uint64_t>(12, 8 + e[i].length); },
        [&](size_t first, const Chunk& chunk, Status* fault) {
            return SumUpChunk(client, target, e.data() + first, chunk.end - first, buffers, fault);
        },
        [&](size_t i, uint32_t r) {
            e[i].result = r;
            e[i].got = 0;
        },
        &served);
    if (!s.ok() || served) return s;
    for (SubRead& e : *entries) {
        uint8_t* answer = buffers->emplace_back(new uint8_t[e.length]).get();
        uint32_t got = 0;
        e.result = static_cast<uint32_t>(
            client.QelSyncReadReq(target, e.indexGroup, e.indexOffset, e.length, answer, got));
        e.value = answer;
        e.got = e.result == 0 ? std::min(got, e.length) : 0;
    }
    return {};
}

}  // namespace oxqel
