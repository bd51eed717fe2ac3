#include "client/combined_requests.h"

#include <oxqel/error_codes.h>
#include <oxqel/watch.h>

#include <cstring>

#include "oxqel/internal/wire_io.h"

namespace oxqel {

namespace {

// One request carries at most this many bytes each way; longer lists take several.
constexpr uint64_t kMaxRequestBytes = 4u << 20;

std::string Fault(const char* service, const std::string& why) { return std::string(service) + ": " + why; }

// The entries [first, end) that fit one request: each costs fixed bytes plus its own.
template <typename Entry, typename Cost>
size_t ChunkEnd(const std::vector<Entry>& entries, size_t first, Cost cost) {
    uint64_t sent = 0, back = 0;
    size_t end = first;
    while (end < entries.size()) {
        const auto [out, in] = cost(entries[end]);
        if (end > first && (sent + out > kMaxRequestBytes || back + in > kMaxRequestBytes)) break;
        sent += out;
        back += in;
        ++end;
    }
    return end;
}

// A chunk of a combined read-write: {group, offset, readLength, writeLength} per entry, then the
// written bytes; the answer {result, length} per entry, then the bytes returned, back to back.
uint32_t ReadWriteChunk(CQelSync& client, RovAddr_& target, SubReadWrite* e, size_t n, AnswerBuffers* buffers,
                        Status* fault) {
    uint64_t writeBytes = 16 * uint64_t{n}, readBytes = 8 * uint64_t{n};
    for (size_t i = 0; i < n; ++i) {
        writeBytes += e[i].write.size();
        readBytes += e[i].readLength;
    }
    std::vector<uint8_t> request(writeBytes);
    uint8_t* answer = buffers->emplace_back(new uint8_t[readBytes]).get();
    size_t at = 16 * n;
    for (size_t i = 0; i < n; ++i) {
        le::Store32(&request[16 * i], e[i].indexGroup);
        le::Store32(&request[16 * i + 4], e[i].indexOffset);
        le::Store32(&request[16 * i + 8], e[i].readLength);
        le::Store32(&request[16 * i + 12], static_cast<uint32_t>(e[i].write.size()));
        if (!e[i].write.empty()) std::memcpy(&request[at], e[i].write.data(), e[i].write.size());
        at += e[i].write.size();
    }
    uint32_t got = 0;
    const auto r = static_cast<uint32_t>(client.QelSyncReadWriteReq(
        target, kQelIgCombinedReadWrite, static_cast<uint32_t>(n), static_cast<uint32_t>(readBytes), answer,
        static_cast<uint32_t>(writeBytes), request.data(), got));
    if (r != 0) return r;
    WireReader in(answer, std::min<uint64_t>(got, readBytes));
    const uint8_t* data = answer + 8 * n;
    size_t left = got >= 8 * n ? got - 8 * n : 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t result = 0, length = 0;
        if (!in.Read32(result) || !in.Read32(length) || length > e[i].readLength || length > left) {
            *fault = Status(kQelErrInvalidData, Fault("combined read-write", "the answer does not add up"));
            return 0;
        }
        e[i].result = result;
        e[i].answer = std::string_view(reinterpret_cast<const char*>(data), result == 0 ? length : 0);
        data += length;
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
        target, kQelIgCombinedWrite, static_cast<uint32_t>(n), static_cast<uint32_t>(answer.size()), answer.data(),
        static_cast<uint32_t>(writeBytes), request.data(), got));
    if (r != 0) return r;
    if (got != answer.size()) {
        *fault = Status(kQelErrInvalidData, Fault("combined write", "the answer has " + std::to_string(got) +
                                                                      " bytes, not " + std::to_string(answer.size())));
        return 0;
    }
    for (size_t i = 0; i < n; ++i) e[i].result = le::Load32(&answer[4 * i]);
    return 0;
}

// A chunk of a sum-up read: {result, length} per value, then each value at its full length.
uint32_t SumUpChunk(CQelSync& client, RovAddr_& target, SubRead* e, size_t n, AnswerBuffers* buffers,
                    Status* fault) {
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
        target, kQelIgSumUpReadWithLengths, static_cast<uint32_t>(n), static_cast<uint32_t>(total), answer,
        static_cast<uint32_t>(request.size()), request.data(), got));
    if (r != 0) return r;
    if (got != total) {
        *fault = Status(kQelErrInvalidData, Fault("sum-up read", "the answer has " + std::to_string(got) + " of " +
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
template <typename Entry, typename Cost, typename Chunk, typename Fail>
Status InChunks(std::vector<Entry>* entries, Cost cost, Chunk chunk, Fail fail, bool* served) {
    *served = true;
    for (size_t first = 0; first < entries->size();) {
        const size_t end = ChunkEnd(*entries, first, cost);
        Status fault;
        const uint32_t r = chunk(entries->data() + first, end - first, &fault);
        if (r == kQelErrServiceNotSupported && first == 0) {
            *served = false;
            return {};
        }
        if (!fault.ok()) return fault;
        if (r != 0) {
            for (size_t i = first; i < end; ++i) fail((*entries)[i], r);
        }
        first = end;
    }
    return {};
}

}  // namespace

Status CombinedReadWrite(CQelSync& client, RovAddr_ target, std::vector<SubReadWrite>* entries,
                         AnswerBuffers* buffers) {
    bool served = true;
    Status s = InChunks(
        entries, [](const SubReadWrite& e) { return std::pair<uint64_t, uint64_t>(16 + e.write.size(), 8 + e.readLength); },
        [&](SubReadWrite* e, size_t n, Status* fault) { return ReadWriteChunk(client, target, e, n, buffers, fault); },
        [](SubReadWrite& e, uint32_t r) {
            e.result = r;
            e.answer = {};
        },
        &served);
    if (!s.ok() || served) return s;
    for (SubReadWrite& e : *entries) {
        uint8_t* answer = buffers->emplace_back(new uint8_t[e.readLength]).get();
        uint32_t got = 0;
        e.result = static_cast<uint32_t>(client.QelSyncReadWriteReq(target, e.indexGroup, e.indexOffset, e.readLength,
                                                                     answer, static_cast<uint32_t>(e.write.size()),
                                                                     e.write.data(), got));
        e.answer = std::string_view(reinterpret_cast<const char*>(answer), e.result == 0 ? std::min(got, e.readLength) : 0);
    }
    return {};
}

Status CombinedWrite(CQelSync& client, RovAddr_ target, std::vector<SubWrite>* entries) {
    bool served = true;
    Status s = InChunks(
        entries, [](const SubWrite& e) { return std::pair<uint64_t, uint64_t>(12 + e.data.size(), 4); },
        [&](SubWrite* e, size_t n, Status* fault) { return WriteChunk(client, target, e, n, fault); },
        [](SubWrite& e, uint32_t r) { e.result = r; }, &served);
    if (!s.ok() || served) return s;
    for (SubWrite& e : *entries) {
        e.result = static_cast<uint32_t>(client.QelSyncWriteReq(target, e.indexGroup, e.indexOffset,
                                                                 static_cast<uint32_t>(e.data.size()), e.data.data()));
    }
    return {};
}

Status SumUpRead(CQelSync& client, RovAddr_ target, std::vector<SubRead>* entries, AnswerBuffers* buffers) {
    bool served = true;
    Status s = InChunks(
        entries, [](const SubRead& e) { return std::pair<uint64_t, uint64_t>(12, 8 + e.length); },
        [&](SubRead* e, size_t n, Status* fault) { return SumUpChunk(client, target, e, n, buffers, fault); },
        [](SubRead& e, uint32_t r) {
            e.result = r;
            e.got = 0;
        },
        &served);
    if (!s.ok() || served) return s;
    for (SubRead& e : *entries) {
        uint8_t* answer = buffers->emplace_back(new uint8_t[e.length]).get();
        uint32_t got = 0;
        e.result = static_cast<uint32_t>(client.QelSyncReadReq(target, e.indexGroup, e.indexOffset, e.length, answer, got));
        e.value = answer;
        e.got = e.result == 0 ? std::min(got, e.length) : 0;
    }
    return {};
}

}  // namespace oxqel
