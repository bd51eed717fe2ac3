// oxrouter ctl: start, stop, status and ports of a running router, through its socket.
#pragma once

#include <string>

namespace oxqel::router {

// Runs one ctl action against the router in deviceFolder; prints the outcome and returns the
// exit code (0 done, 1 refused or failed).
int RunCtl(const std::string& action, const std::string& deviceFolder);

}  // namespace oxqel::router
