# The program is built in layers (src/CMakeLists.txt lists them, lowest
# first), each a library in a folder of its own. A layer's folder is its
# include root: its headers are included by name ("paths.hpp"), and only the
# code of the layers that link it finds them, so an include from a lower
# layer into a higher one, or between two programs, does not compile.

# Makes `target` a layer whose headers are those of the current folder.
function(pelmora_layer target)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_link_libraries(${target} PRIVATE pelmora_warnings)
    set_property(GLOBAL APPEND PROPERTY PELMORA_LAYERS ${target})
endfunction()

# The layers `layer` links, directly or through others.
function(pelmora_layers_below layer result)
    get_property(layers GLOBAL PROPERTY PELMORA_LAYERS)
    set(below)
    set(pending ${layer})
    while(pending)
        list(POP_FRONT pending current)
        get_target_property(links ${current} LINK_LIBRARIES)
        foreach(link IN LISTS links)
            if(link IN_LIST layers AND NOT link IN_LIST below)
                list(APPEND below ${link})
                list(APPEND pending ${link})
            endif()
        endforeach()
    endwhile()
    set(${result} ${below} PARENT_SCOPE)
endfunction()

# The test `name` proves the layers apart: for every layer, a file that
# includes a header of each layer it does not link (a higher one, or another
# program) is compiled with the flags of the layer's own sources, taken from
# compile_commands.json, and must fail to find that header. Call it once
# every layer is declared.
function(pelmora_add_layers_test name)
    get_property(layers GLOBAL PROPERTY PELMORA_LAYERS)
    set(probes)
    foreach(layer IN LISTS layers)
        pelmora_layers_below(${layer} below)
        set(hidden)
        foreach(other IN LISTS layers)
            if(other STREQUAL layer OR other IN_LIST below)
                continue()
            endif()
            get_target_property(other_dir ${other} SOURCE_DIR)
            file(GLOB headers RELATIVE ${other_dir} ${other_dir}/*.hpp)
            list(SORT headers)
            list(GET headers 0 header)
            list(APPEND hidden ${header})
        endforeach()
        if(hidden)
            list(JOIN hidden "," hidden)
            list(APPEND probes "${layer}=${hidden}")
        endif()
    endforeach()
    list(JOIN probes "|" probes)
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -DDATABASE=${PROJECT_BINARY_DIR}/compile_commands.json
                     -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name} "-DPROBES=${probes}"
                     -P ${PROJECT_SOURCE_DIR}/cmake/check-layers.cmake)
endfunction()
