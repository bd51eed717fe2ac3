# Man pages, made at build time by help2man from each program's own --help and --version, so a
# page never says other than its program: the page's body is the program's help, with a section
# COMMANDS holding the --help of each of its subcommands.
#
#   oxqel_add_man_page(<target> "<what the program is, in a few words>")
#
# makes man/man1/<program>.1 in the build folder with every build and installs it to
# share/man/man1. One call per program, e.g.
#   oxqel_add_man_page(oxweb "HTTP API, live values and metrics of a device")
option(OXQEL_MAN_PAGES "Make and install the tools' man pages (needs help2man)" ON)
if(OXQEL_MAN_PAGES)
    find_program(HELP2MAN help2man)
    if(NOT HELP2MAN)
        message(FATAL_ERROR "help2man makes the man pages: sudo apt-get install help2man "
                            "(or configure with -DOXQEL_MAN_PAGES=OFF)")
    endif()
endif()
set(OXQEL_MAN_PAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_man_page.cmake)

function(oxqel_add_man_page target summary)
    if(NOT OXQEL_MAN_PAGES)
        return()
    endif()
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/man1/${name}.1)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN} -DPROGRAM=$<TARGET_FILE:${target}>
                -DNAME=${name} -DSUMMARY=${summary} -DPAGE=${page} -P ${OXQEL_MAN_PAGE_SCRIPT}
        DEPENDS ${target} ${OXQEL_MAN_PAGE_SCRIPT}
        COMMENT "Making the man page of ${name}"
        VERBATIM)
    add_custom_target(${name}_man_page ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
