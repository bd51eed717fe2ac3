// The whole public interface of liboxqel: include this one header to use the library.
#pragma once

#include <oxqel/archive.h>
#include <oxqel/byte_order.h>
#include <oxqel/client.h>
#include <oxqel/config.h>
#include <oxqel/data_type.h>
#include <oxqel/device_io.h>
#include <oxqel/driver_control.h>
#include <oxqel/error_codes.h>
#include <oxqel/export.h>
#include <oxqel/log.h>
#include <oxqel/log_string.h>
#include <oxqel/result.h>
#include <oxqel/router.h>
#include <oxqel/server.h>
#include <oxqel/services.h>
#include <oxqel/strings.h>
#include <oxqel/symbol_builder.h>
#include <oxqel/sync.h>
#include <oxqel/sync_port.h>
#include <oxqel/texts.h>
#include <oxqel/transport.h>
#include <oxqel/value.h>
#include <oxqel/version.h>
#include <oxqel/watch.h>
#include <oxqel/wnd_port.h>
