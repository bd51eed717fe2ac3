// Visibility of the public interface: everything marked OXQEL_API is exported from liboxqel.so,
// everything else stays hidden.
#pragma once

#define OXQEL_API __attribute__((visibility("default")))
