// The one version of the library and its tools; CMakeLists.txt reads it from here, so the
// shared object, the packages and every tool's --version agree.
#pragma once

#define OXQEL_VERSION_MAJOR 0
#define OXQEL_VERSION_MINOR 1
#define OXQEL_VERSION_PATCH 0
#define OXQEL_VERSION_STRING "0.1.0"
