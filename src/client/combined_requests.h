// Many requests in one: the combined read-write (0xF082) and write (0xF081) of the server
// bindings and the sum-up read (0xF083) of the watch server, built and their answers checked
// entry by entry. Long lists go in several requests, each small enough for one message. A server
// that serves no combined service (0x701) gets the entries one by one.
#pragma once

#include <oxqel/result.h>
#include <oxqel/sync.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace oxqel {

// Where the answers of a combined request stay, for as long as the caller reads them: blocks
// that are not cleared, as every byte read from them is one the server sent.
using AnswerBuffers = std::vector<std::unique_ptr<uint8_t[]>>;

struct SubRequest {
    uint32_t indexGroup = 0;
    uint32_t indexOffset = 0;
    uint32_t readLength = 0;  // room for the answer
    std::string_view write;   // the bytes written; they live as long as the call
};
// Gives the request of each entry (asked for it more than once).
using RequestOf = std::function<SubRequest(size_t index)>;
// Takes the result of each entry and the bytes returned (none on error), which stay in buffers.
using AnswerTo = std::function<void(size_t index, uint32_t result, std::string_view answer)>;
// The combined read-write of count entries, so that thousands of them need no list of their
// own. Fails only when no entry could be asked (the request as a whole failed: that code for
// all, and no answer is told).
Status CombinedReadWrite(CQelSync& client, RovAddr_ target, size_t count, const RequestOf& request,
                         const AnswerTo& answer, AnswerBuffers* buffers);

struct SubReadWrite {
    uint32_t indexGroup = 0;
    uint32_t indexOffset = 0;
    uint32_t readLength = 0;  // room for the answer
    std::string_view write;   // the bytes written; they live as long as the call
    uint32_t result = 0;      // filled in
    std::string_view answer;  // filled in: the bytes returned (none on error), in buffers
};
// The same for a list of entries.
Status CombinedReadWrite(CQelSync& client, RovAddr_ target, std::vector<SubReadWrite>* entries,
                         AnswerBuffers* buffers);

struct SubWrite {
    uint32_t indexGroup = 0;
    uint32_t indexOffset = 0;
    std::string_view data;
    uint32_t result = 0;  // filled in
};
Status CombinedWrite(CQelSync& client, RovAddr_ target, std::vector<SubWrite>* entries);

struct SubRead {
    uint32_t indexGroup = 0;
    uint32_t indexOffset = 0;
    uint32_t length = 0;
    uint32_t result = 0;             // filled in
    const uint8_t* value = nullptr;  // filled in: the bytes returned, in answers
    uint32_t got = 0;
};
// The sum-up read with a result and a length per value (0xF083).
Status SumUpRead(CQelSync& client, RovAddr_ target, std::vector<SubRead>* entries,
                 AnswerBuffers* buffers);

}  // namespace oxqel
