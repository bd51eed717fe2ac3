// The blocking device-services client: CQelSync sends each request through the service layer and
// blocks the calling thread until its confirmation arrives on the port's receive thread or a
// time-out passes; it also keeps the application's device notifications and delivers every
// arriving item to a callback function or a CQelNotificationClient object.
#pragma once

#include <oxqel/export.h>
#include <oxqel/services.h>
#include <oxqel/transport.h>

#include <cstdint>

// Receives notification items. Both pointers are valid only during the call: copy what is needed
// later. Runs on the client's receive thread, which receives nothing else meanwhile.
typedef void (*QelNotificationCallback)(RovAddr_* server, QelNotificationHeader* notification,
                                        uint32_t user);

// The object form of QelNotificationCallback, for applications that keep state per notification.
class OXQEL_API CQelNotificationClient {
public:
    virtual void OnNotification(RovAddr_* server, QelNotificationHeader* notification,
                                uint32_t user) = 0;
    virtual ~CQelNotificationClient();
};
