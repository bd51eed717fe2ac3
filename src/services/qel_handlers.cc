// The default handlers of CQel: a server that overrides nothing answers every request with
// "service not supported", except that it keeps and reports its state; a client ignores answers.
#include <oxqel/error_codes.h>
#include <oxqel/services.h>

namespace {

constexpr uint32_t kNotSupported = oxqel::kQelErrServiceNotSupported;

}  // namespace

// Indications.

void CQel::QelReadDeviceInfoInd(RovAddr_& addr, uint32_t id) {
    (void)QelReadDeviceInfoRes(addr, id, kNotSupported, "NO_NAME_DEVICE", QelVersion{});
}

// Only the states a server is commonly switched between are taken; deviceState and data are
// ignored.
void CQel::QelWriteControlInd(RovAddr_& addr, uint32_t id, uint16_t qelState, uint16_t, uint32_t,
                              void*) {
    // A state outside these three leaves the stored one as it was.
    if (qelState == QELSTATE_RUN || qelState == QELSTATE_STOP || qelState == QELSTATE_CONFIG) {
        // Stored before the answer is sent, so a peer that asks for the state after receiving the
        // answer gets the new one.
        state = qelState;
        (void)QelWriteControlRes(addr, id, oxqel::kErrNoError);
    } else {
        (void)QelWriteControlRes(addr, id, kNotSupported);
    }
}

// Reports what QelWriteControlInd stored last, cut to 16 bits. The device state is always reported
// as 0, as the one sent with a write control is not kept.
void CQel::QelReadStateInd(RovAddr_& addr, uint32_t id) {
    (void)QelReadStateRes(addr, id, oxqel::kErrNoError, static_cast<uint16_t>(state), 0);
}

// QelIndication answers a write only when it is malformed. An override therefore has to send
// QelWriteRes itself, or the peer gets no answer; the same holds for the other request handlers
// here.
void CQel::QelWriteInd(RovAddr_& addr, uint32_t id, uint32_t, uint32_t, uint32_t, void*) {
    (void)QelWriteRes(addr, id, kNotSupported);
}

void CQel::QelReadInd(RovAddr_& addr, uint32_t id, uint32_t, uint32_t, uint32_t) {
    (void)QelReadRes(addr, id, kNotSupported, 0, nullptr);
}

void CQel::QelReadWriteInd(RovAddr_& addr, uint32_t id, uint32_t, uint32_t, uint32_t, uint32_t,
                           void*) {
    (void)QelReadWriteRes(addr, id, kNotSupported, 0, nullptr);
}

// The handle 0 only fills the field beside the error result; nothing is registered.
void CQel::QelAddDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t, uint32_t,
                                       QelNotificationAttrib) {
    (void)QelAddDeviceNotificationRes(addr, id, kNotSupported, 0);
}

void CQel::QelDelDeviceNotificationInd(RovAddr_& addr, uint32_t id, uint32_t) {
    (void)QelDelDeviceNotificationRes(addr, id, kNotSupported);
}

// Sends nothing back, in line with QelIndication, which never answers a notification.
void CQel::QelDeviceNotificationInd(RovAddr_&, uint32_t, uint32_t, QelNotificationStream*) {}

// Confirmations.

void CQel::QelReadDeviceInfoCon(RovAddr_&, uint32_t, uint32_t, char*, QelVersion) {}
void CQel::QelWriteControlCon(RovAddr_&, uint32_t, uint32_t) {}
void CQel::QelReadStateCon(RovAddr_&, uint32_t, uint32_t, uint16_t, uint16_t) {}
void CQel::QelWriteCon(RovAddr_&, uint32_t, uint32_t) {}
// When called with a payload, data points into the received buffer, so an override that needs the
// bytes longer must copy them. After a failed exchange the length is 0 and data is null.
void CQel::QelReadCon(RovAddr_&, uint32_t, uint32_t, uint32_t, void*) {}
void CQel::QelReadWriteCon(RovAddr_&, uint32_t, uint32_t, uint32_t, void*) {}
void CQel::QelAddDeviceNotificationCon(RovAddr_&, uint32_t, uint32_t, uint32_t) {}
void CQel::QelDelDeviceNotificationCon(RovAddr_&, uint32_t, uint32_t) {}
void CQel::QelDeviceNotificationCon(RovAddr_&, uint32_t, uint32_t) {}
