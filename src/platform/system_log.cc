// Whether a system log listens, asked the way syslog(3) connects to it.
#include "oxqel/internal/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "oxqel/internal/system_error.h"

namespace oxqel {

uint32_t SystemLogReachable() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kSystemLogSocket, sizeof address.sun_path - 1);
    uint32_t error = 0;
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return LastSystemError();
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        error = connected ? 0 : LastSystemError();
        ::close(fd);
        // A stream socket answers a datagram connect with EPROTOTYPE; syslog(3) tries both.
        if (error != EPROTOTYPE) break;
    }
    return error;
}

}  // namespace oxqel
