/*
 * Trims glibc's heap, keeping no spare room at its top.
 */
#include "platform/free_memory.h"

#include <malloc.h>

namespace oxqel::platform {

void ReturnFreeMemory() { (void)malloc_trim(0); }

}  // namespace oxqel::platform
