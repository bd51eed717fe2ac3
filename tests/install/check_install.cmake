# cmake -P script: installs the build into a scratch prefix, then builds and runs, as a user
# would, the program of the README's "Using the library" with the CMake snippet and the
# pkg-config line written there, and the installed example on its own.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
    set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# The text between "```<lang>\n" and the next fence, the first such block of text.
function(fenced_block text lang out)
    string(FIND "${text}" "```${lang}\n" at)
    if(at LESS 0)
        message(FATAL_ERROR "README: no ${lang} block in \"Using the library\"")
    endif()
    string(LENGTH "```${lang}\n" fence)
    math(EXPR at "${at} + ${fence}")
    string(SUBSTRING "${text}" ${at} -1 rest)
    string(FIND "${rest}" "```" end)
    string(SUBSTRING "${rest}" 0 ${end} block)
    set(${out} "${block}" PARENT_SCOPE)
endfunction()

file(READ ${README} readme)
string(FIND "${readme}" "## Using the library" at)
if(at LESS 0)
    message(FATAL_ERROR "README: no section \"Using the library\"")
endif()
string(SUBSTRING "${readme}" ${at} -1 section)
string(FIND "${section}" "\n## " end)
string(SUBSTRING "${section}" 0 ${end} section)
fenced_block("${section}" cpp app_source)
fenced_block("${section}" cmake app_cmake)
string(REGEX MATCH "\n```sh\n[^`]*pkg-config[^`]*```" pc_block "${section}")
string(REGEX MATCH "[^\n]*-rpath[^\n]*" pc_line "${pc_block}")
if(NOT pc_line)
    message(FATAL_ERROR "README: no pkg-config line with a run path in \"Using the library\"")
endif()
set(expected "code 6 reads: target port not found \\(0x6\\)")

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
# A trailing slash, as a user may type it, leaves no trace in the paths the package names.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}/)
set(docdir ${prefix}/share/doc/oxqel)
foreach(f router-protocol.md client.md examples/sync_client/sync_client.cc examples/sync_client/CMakeLists.txt
        examples/client/read_write.cc examples/client/watch_values.cc examples/client/CMakeLists.txt)
    if(NOT EXISTS ${docdir}/${f})
        message(FATAL_ERROR "not installed: ${docdir}/${f}")
    endif()
endforeach()

set(san_flags "")
if(SANITIZE STREQUAL "address")
    set(san_flags "-fsanitize=address,undefined")
elseif(SANITIZE STREQUAL "thread")
    set(san_flags "-fsanitize=thread")
endif()
set(flags "-DCMAKE_CXX_FLAGS=${san_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${san_flags}")

# The README's CMake project, with no standard of its own.
set(app ${WORK_DIR}/app)
file(WRITE ${app}/app.cc "${app_source}")
file(WRITE ${app}/CMakeLists.txt "${app_cmake}")
run(${CMAKE_COMMAND} -S ${app} -B ${app}/build -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} ${flags})
run(${CMAKE_COMMAND} --build ${app}/build)
run(${app}/build/app)
if(NOT LAST_OUTPUT MATCHES "${expected}")
    message(FATAL_ERROR "app printed: ${LAST_OUTPUT}")
endif()

# The README's pkg-config line, as written (sanitizer flags appended in sanitizer builds).
file(GLOB_RECURSE pcfile ${prefix}/*/oxqel.pc)
get_filename_component(pcdir "${pcfile}" DIRECTORY)
get_filename_component(libdir "${pcdir}" DIRECTORY)
foreach(variable libdir includedir)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} pkg-config --variable=${variable} oxqel
        OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(expected_dir ${libdir})
    if(variable STREQUAL includedir)
        set(expected_dir ${prefix}/include)
    endif()
    if(NOT said STREQUAL expected_dir)
        message(FATAL_ERROR "oxqel.pc names ${variable} ${said}, not ${expected_dir}")
    endif()
endforeach()
set(pc ${WORK_DIR}/pc)
file(WRITE ${pc}/app.cc "${app_source}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} sh -c "${pc_line} ${san_flags}"
    WORKING_DIRECTORY ${pc} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${pc_line}\n${err}")
endif()
run(${pc}/app)
if(NOT LAST_OUTPUT MATCHES "${expected}")
    message(FATAL_ERROR "pkg-config app printed: ${LAST_OUTPUT}")
endif()
run(readelf -d ${pc}/app)
string(FIND "${LAST_OUTPUT}" "path: [${libdir}]" at)
if(at LESS 0)
    message(FATAL_ERROR "the pkg-config app's run path is not ${libdir}:\n${LAST_OUTPUT}")
endif()

# An installed example builds on its own against the package; run without a router, it exits 1
# and prints what matches expected on the stream named (OUTPUT or ERROR).
function(check_example folder program stream expected)
    set(build ${WORK_DIR}/${folder})
    run(${CMAKE_COMMAND} -S ${docdir}/examples/${folder} -B ${build} -DCMAKE_PREFIX_PATH=${prefix}
        -DCMAKE_CXX_COMPILER=${CXX} ${flags})
    run(${CMAKE_COMMAND} --build ${build})
    file(MAKE_DIRECTORY ${WORK_DIR}/no-router)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env OX_DEVICE_DIR=${WORK_DIR}/no-router
            OX_REGISTRY_FILE=${WORK_DIR}/registry.db ${build}/${program}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(shown "${out}")
    if(stream STREQUAL "ERROR")
        set(shown "${err}")
    endif()
    if(NOT rc EQUAL 1 OR NOT shown MATCHES "${expected}")
        message(FATAL_ERROR "example ${program} without a router: exit ${rc}, printed: ${out}${err}")
    endif()
endfunction()

check_example(sync_client sync_client OUTPUT "^write failed: [^\n]+ \\(0x[0-9A-F]+\\)\n$")
# The examples of docs/client.md: the typed client says why it could not connect.
check_example(client read_write ERROR
    "^connect to the router: no router at [^\n]+OxRouter: No such file or directory \\([^\n]+\\)\n$")
