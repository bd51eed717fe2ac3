# Warnings and sanitizer flags shared by every target of the build.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(OXQEL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(OXQEL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT OXQEL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "OXQEL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Fuzzing: every object carries coverage counters for libFuzzer and the address and
# undefined-behaviour checks; the targets themselves link the fuzzer's driver.
if(OXQEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "OXQEL_FUZZ needs clang (configure with CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Debug sections compressed: a test build takes a third of the disk it would, and debuggers and
# the sanitizers' symbolizers read them as they are.
add_compile_options(-gz)
add_link_options(-gz)
