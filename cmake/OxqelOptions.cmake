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
