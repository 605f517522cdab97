# The test "layers" (cmake/Layers.cmake), run as
#   cmake -DDATABASE=compile_commands.json -DWORK_DIR=DIR
#         -DPROBES=layer=header,header|layer=header -P check-layers.cmake
# For each layer, a file holding only `#include "header"` is compiled with
# the flags of one of the layer's own sources, for each header named; every
# such compile must fail, because it does not find that header.

file(READ ${DATABASE} database)
string(JSON entries LENGTH "${database}")
math(EXPR last "${entries} - 1")
file(MAKE_DIRECTORY ${WORK_DIR})
set(probe ${WORK_DIR}/probe.cpp)
set(failures 0)

string(REPLACE "|" ";" probes "${PROBES}")
foreach(entry IN LISTS probes)
    string(REGEX MATCH "^([^=]+)=(.+)$" matched "${entry}")
    set(layer ${CMAKE_MATCH_1})
    string(REPLACE "," ";" headers "${CMAKE_MATCH_2}")

    # The compile command of a source of the layer's own target.
    set(command)
    foreach(index RANGE ${last})
        string(JSON candidate GET "${database}" ${index} command)
        if(candidate MATCHES "CMakeFiles/${layer}\\.dir/")
            set(command "${candidate}")
            string(JSON directory GET "${database}" ${index} directory)
            break()
        endif()
    endforeach()
    if(NOT command)
        message(SEND_ERROR "${layer}: no source of it in ${DATABASE}")
        math(EXPR failures "${failures} + 1")
        continue()
    endif()
    separate_arguments(arguments UNIX_COMMAND "${command}")
    # Without its output and its source: the probe is only parsed.
    set(flags)
    set(skip_next OFF)
    foreach(argument IN LISTS arguments)
        if(skip_next)
            set(skip_next OFF)
        elseif(argument MATCHES "^-(o|c|MF|MT|MQ)$")
            set(skip_next ON)
        elseif(NOT argument MATCHES "^-(MD|MMD)$")
            list(APPEND flags "${argument}")
        endif()
    endforeach()

    foreach(header IN LISTS headers)
        file(WRITE ${probe} "#include \"${header}\"\n")
        execute_process(COMMAND ${flags} -fsyntax-only ${probe}
                        WORKING_DIRECTORY ${directory}
                        RESULT_VARIABLE status
                        OUTPUT_VARIABLE output
                        ERROR_VARIABLE output)
        string(REPLACE "." "\\." header_pattern "${header}")
        if(status EQUAL 0)
            message(SEND_ERROR "${layer} can include ${header}, a header of a layer it does not link")
            math(EXPR failures "${failures} + 1")
        elseif(NOT output MATCHES "${header_pattern}'?:? (No such file or directory|file not found)")
            message(SEND_ERROR "${layer}: the probe of ${header} failed otherwise than by not finding it:\n${output}")
            math(EXPR failures "${failures} + 1")
        else()
            message(STATUS "${layer} does not see ${header}")
        endif()
    endforeach()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} layer boundaries do not hold")
endif()
