// Byte-exact payload vectors of every service, each with the handler call its payload turns into
// on the receiving side. Shared by the encoding and the dispatch tests.
#pragma once

#include <oxqel/services.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "services/qel_recorder.h"

namespace oxqel::test {

// Caller data for the vectors. Each case takes a prefix of it, such as 3 bytes for 'abc', so a
// length above 8 would read past the array. There is no terminating zero.
inline const uint8_t kData[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

// Values are chosen so that byte order shows in the payload: 100000 is 0x000186A0 and becomes A0
// 86 01 00, and 0x01020304 becomes 04 03 02 01.
inline QelNotificationAttrib Attrib() {
    QelNotificationAttrib a{4, QELTRANS_SERVERONCHANGE, 100000, 0x01020304, {}};
    // Gives the reserved bytes the values A0 to AF, all different, so that a dropped, zeroed or
    // reordered byte is noticed.
    for (uint8_t i = 0; i < 16; ++i) a.reserved[i] = static_cast<uint8_t>(0xA0 + i);
    return a;
}

// One block at time 0x0102030405060708 holding one item of handle 5 with 4 bytes.
inline const Bytes kStream =
    Hex("01 00 00 00  08 07 06 05 04 03 02 01  01 00 00 00  05 00 00 00  04 00 00 00 'wxyz'");

// A view into kStream, not a copy; it stays valid as long as kStream does, and callers must pass
// kStream.size() along with it.
inline const QelNotificationStream* Stream() {
    return reinterpret_cast<const QelNotificationStream*>(kStream.data());
}

// One row describes a service from both ends. Request and forward must yield the same payload, and
// the same bytes are the input from which the receiving side builds the indication.
struct RequestCase {
    const char* name;
    std::function<int(CQel&, RovAddr_&)> request;
    // The first address is the source on whose behalf the message goes out, the second the target.
    std::function<int(CQel&, RovAddr_&, RovAddr_&)> forward;
    uint16_t commandId;
    // Travels beside the payload, not in it: "ReadState" has id 0xFFFFFFFF and an empty payload.
    uint32_t id;
    Bytes payload;
    // Numbers are in decimal, and +n is the offset of the data in the payload. For "Write", 0xF005
    // appears as 61445 and the data as +12, behind three 4-byte fields.
    std::string indication;  // the handler call the payload turns into at the server
    // Depends on the service and not on the length: "WriteEmpty" is true with no data at all.
    bool allocates;          // the payload carries caller data
    // Begins with the code 0x0705 as 05 07 00 00. Services whose answer has a second field, such
    // as Read, add four zero bytes. It is empty for payloads that have no bytes to lose and for
    // DeviceNotification, which has no response.
    Bytes refusal;           // the server's answer to a truncated payload; empty: none
};

// The list is built on the first call and shared by all users of this header, as an inline
// function has one static across the program.
inline const std::vector<RequestCase>& RequestCases() {
    static const std::vector<RequestCase> cases = {
        {"ReadDeviceInfo", [](CQel& q, RovAddr_& a) { return q.QelReadDeviceInfoReq(a, 1); },
         [](CQel& q, RovAddr_& s, RovAddr_& t) { return q.QelReadDeviceInfoFrw(s, t, 1); }, 1, 1,
         Bytes{}, "QelReadDeviceInfoInd(1)", false, Bytes{}},
        {"Read", [](CQel& q, RovAddr_& a) { return q.QelReadReq(a, 7, 0x4020, 0, 4); },
         [](CQel& q, RovAddr_& s, RovAddr_& t) { return q.QelReadFrw(s, t, 7, 0x4020, 0, 4); }, 2,
         7, Hex("20 40 00 00 00 00 00 00 04 00 00 00"), "QelReadInd(7, 16416, 0, 4)", false,
         Hex("05 07 00 00 00 00 00 00")},
        {"Write",
         [](CQel& q, RovAddr_& a) { return q.QelWriteReq(a, 3, 0xF005, 0x12345678, 3, kData); },
         [](CQel& q, RovAddr_& s, RovAddr_& t) {
             return q.QelWriteFrw(s, t, 3, 0xF005, 0x12345678, 3, kData);
         },
         3, 3, Hex("05 F0 00 00 78 56 34 12 03 00 00 00 'abc'"),
         "QelWriteInd(3, 61445, 305419896, 3, +12)", true, Hex("05 07 00 00")},
        {"WriteEmpty", [](CQel& q, RovAddr_& a) { return q.QelWriteReq(a, 4, 1, 2, 0, nullptr); },
         [](CQel& q, RovAddr_& s, RovAddr_& t) { return q.QelWriteFrw(s, t, 4, 1, 2, 0, nullptr); },
         3, 4, Hex("01 00 00 00 02 00 00 00 00 00 00 00"), "QelWriteInd(4, 1, 2, 0, +12)", true,
         Hex("05 07 00 00")},
        {"ReadState", [](CQel& q, RovAddr_& a) { return q.QelReadStateReq(a, 0xFFFFFFFF); },
         [](CQel& q, RovAddr_& s, RovAddr_& t) { return q.QelReadStateFrw(s, t, 0xFFFFFFFF); }, 4,
         0xFFFFFFFF, Bytes{}, "QelReadStateInd(4294967295)", false, Bytes{}},
        {"WriteControl",
         [](CQel& q, RovAddr_& a) { return q.QelWriteControlReq(a, 5, 5, 0xBEEF, 2, kData); },
         [](CQel& q, RovAddr_& s, RovAddr_& t) {
             // The first two fields are 16 bits wide and the length 32, giving 05 00, EF BE, 02 00
             // 00 00, so the data starts at offset 8 rather than 12.
             return q.QelWriteControlFrw(s, t, 5, 5, 0xBEEF, 2, kData);
         },
         5, 5, Hex("05 00 EF BE 02 00 00 00 'ab'"), "QelWriteControlInd(5, 5, 48879, 2, +8)", true,
         Hex("05 07 00 00")},
        {"AddDeviceNotification",
         [](CQel& q, RovAddr_& a) {
             return q.QelAddDeviceNotificationReq(a, 6, 0x4020, 8, Attrib());
         },
         [](CQel& q, RovAddr_& s, RovAddr_& t) {
             // The payload has 40 bytes: two 4-byte fields, four 4-byte words of the attributes
             // and the 16 reserved bytes. The second 04 00 00 00 of the attributes is the
             // transmission mode.
             return q.QelAddDeviceNotificationFrw(s, t, 6, 0x4020, 8, Attrib());
         },
         6, 6,
         Hex("20 40 00 00 08 00 00 00 04 00 00 00 04 00 00 00 A0 86 01 00 04 03 02 01"
             " A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"),
         "QelAddDeviceNotificationInd(6, 16416, 8, {4 4 100000 16909060 "
         "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF})",
         false, Hex("05 07 00 00 00 00 00 00")},
        {"DelDeviceNotification",
         [](CQel& q, RovAddr_& a) { return q.QelDelDeviceNotificationReq(a, 8, 0x11223344); },
         [](CQel& q, RovAddr_& s, RovAddr_& t) {
             return q.QelDelDeviceNotificationFrw(s, t, 8, 0x11223344);
         },
         7, 8, Hex("44 33 22 11"), "QelDelDeviceNotificationInd(8, 287454020)", false,
         Hex("05 07 00 00")},
        {"DeviceNotification",
         [](CQel& q, RovAddr_& a) {
             // The length is that of the stream alone; the four bytes that carry it in the payload
             // do not count.
             return q.QelDeviceNotificationReq(a, 0, static_cast<uint32_t>(kStream.size()),
                                               Stream());
         },
         [](CQel& q, RovAddr_& s, RovAddr_& t) {
             return q.QelDeviceNotificationFrw(s, t, 0, static_cast<uint32_t>(kStream.size()),
                                               Stream());
         },
         8, 0,
         [] {
             // 0x1C is 28, the size of kStream: 4 + 8 + 4 for the counts and the time, 4 + 4 for
             // handle and size, and 4 of data. It is written out by hand and must follow a change
             // of kStream. Since kStream is copied here, it has to be initialized before
             // RequestCases() is first called.
             Bytes b = Hex("1C 00 00 00");
             b.insert(b.end(), kStream.begin(), kStream.end());
             return b;
         }(),
         "QelDeviceNotificationInd(0, 28, +4)", true, Bytes{}},
        {"ReadWrite",
         [](CQel& q, RovAddr_& a) { return q.QelReadWriteReq(a, 9, 0xF082, 2, 0x20, 5, kData); },
         [](CQel& q, RovAddr_& s, RovAddr_& t) {
             // Both lengths are sent, the read length 0x20 before the write length 5, but only the
             // write length adds data: 16 + 5 = 21 bytes.
             return q.QelReadWriteFrw(s, t, 9, 0xF082, 2, 0x20, 5, kData);
         },
         9, 9, Hex("82 F0 00 00 02 00 00 00 20 00 00 00 05 00 00 00 'abcde'"),
         "QelReadWriteInd(9, 61570, 2, 32, 5, +16)", true, Hex("05 07 00 00 00 00 00 00")},
    };
    return cases;
}

// Counterpart of RequestCase for answers. The payload starts with the 4-byte result in each row,
// and the confirmation repeats it in decimal: 0x710 is sent as 10 07 00 00 and arrives as 1808.
struct ResponseCase {
    const char* name;
    std::function<int(CQel&, RovAddr_&)> response;
    uint16_t commandId;
    uint32_t id;
    Bytes payload;
    std::string confirmation;  // the handler call the payload turns into at the client
    // True for the read and read-write answers, even for "ReadError" with length 0 and no data.
    bool allocates;
};

inline const std::vector<ResponseCase>& ResponseCases() {
    static const std::vector<ResponseCase> cases = {
        {"ReadDeviceInfo",
         [](CQel& q, RovAddr_& a) {
             // The version takes 4 bytes, 03 01 and then 0x0FA2 as A2 0F, which reads back as
             // 3.1.4002. The 7 letters of the name are padded with 9 zeros to 16 bytes.
             return q.QelReadDeviceInfoRes(a, 1, 0, "SoftPlc", QelVersion{3, 1, 0x0FA2});
         },
         1, 1, Hex("00 00 00 00 03 01 A2 0F 'SoftPlc' 00 00 00 00 00 00 00 00 00"),
         "QelReadDeviceInfoCon(1, 0, +8, 3.1.4002)", false},
        {"WriteControl", [](CQel& q, RovAddr_& a) { return q.QelWriteControlRes(a, 2, 0x701); }, 5,
         2, Hex("01 07 00 00"), "QelWriteControlCon(2, 1793)", false},
        {"ReadState", [](CQel& q, RovAddr_& a) { return q.QelReadStateRes(a, 3, 0, 5, 0x0102); }, 4,
         3, Hex("00 00 00 00 05 00 02 01"), "QelReadStateCon(3, 0, 5, 258)", false},
        {"Write", [](CQel& q, RovAddr_& a) { return q.QelWriteRes(a, 4, 0x710); }, 3, 4,
         Hex("10 07 00 00"), "QelWriteCon(4, 1808)", false},
        {"Read", [](CQel& q, RovAddr_& a) { return q.QelReadRes(a, 5, 0, 4, kData); }, 2, 5,
         Hex("00 00 00 00 04 00 00 00 'abcd'"), "QelReadCon(5, 0, 4, +8)", true},
        {"ReadError", [](CQel& q, RovAddr_& a) { return q.QelReadRes(a, 6, 0x710, 0, nullptr); }, 2,
         6, Hex("10 07 00 00 00 00 00 00"), "QelReadCon(6, 1808, 0, +8)", true},
        {"ReadWrite", [](CQel& q, RovAddr_& a) { return q.QelReadWriteRes(a, 7, 0, 6, kData); }, 9,
         7, Hex("00 00 00 00 06 00 00 00 'abcdef'"), "QelReadWriteCon(7, 0, 6, +8)", true},
        {"AddDeviceNotification",
         [](CQel& q, RovAddr_& a) { return q.QelAddDeviceNotificationRes(a, 8, 0, 0x99); }, 6, 8,
         Hex("00 00 00 00 99 00 00 00"), "QelAddDeviceNotificationCon(8, 0, 153)", false},
        {"DelDeviceNotification",
         [](CQel& q, RovAddr_& a) { return q.QelDelDeviceNotificationRes(a, 9, 0x752); }, 7, 9,
         Hex("52 07 00 00"), "QelDelDeviceNotificationCon(9, 1874)", false},
    };
    return cases;
}

// Test names carry the case; gtest prints the case by its name too.
inline void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }
// gtest finds these overloads through the namespace of the argument, so they must stay beside the
// case types; without them it would print the raw bytes of the struct.
inline void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

}  // namespace oxqel::test
