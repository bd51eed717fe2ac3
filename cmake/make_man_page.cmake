# cmake -P script behind oxqel_add_man_page: runs help2man on PROGRAM, with a section COMMANDS
# of the --help of every subcommand its --help lists, and writes PAGE.
#   -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DSUMMARY=... -DPAGE=...

# Text as roff that prints it as it stands, line by line.
function(roff_literal text out)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()

# The subcommands are the lines of two spaces and a name below "Subcommands:".
set(commands "")
string(FIND "${help}" "\nSubcommands:\n" at)
if(at GREATER_EQUAL 0)
    string(SUBSTRING "${help}" ${at} -1 list)
    string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*  " names "${list}")
    foreach(entry IN LISTS names)
        string(STRIP "${entry}" command)
        execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${PROGRAM} ${command} --help failed (${rc})")
        endif()
        string(STRIP "${text}" text)
        roff_literal("${text}" text)
        string(APPEND commands ".SS ${command}\n.nf\n${text}\n.fi\n")
    endforeach()
endif()

get_filename_component(dir "${PAGE}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
set(include "${PAGE}.h2m")
set(sections "[SEE ALSO]\nThe documents of oxqel, installed in share/doc/oxqel (docs/ of the source).\n")
if(commands)
    string(PREPEND sections "[COMMANDS]\n${commands}")
endif()
file(WRITE "${include}" "${sections}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 "--name=${SUMMARY}" "--include=${include}"
        "--output=${PAGE}" ${PROGRAM}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
file(REMOVE "${include}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man ${PROGRAM} failed (${rc}): ${err}")
endif()
