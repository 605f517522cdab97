# One place for the project's warning flags, applied per target so that
# third-party code is never built with them.
add_library(pelmora_warnings INTERFACE)
target_compile_options(pelmora_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion>
    $<$<CXX_COMPILER_ID:MSVC>:/W4 /utf-8 /permissive->)
if(PELMORA_WARNINGS_AS_ERRORS)
    target_compile_options(pelmora_warnings INTERFACE
        $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Werror>
        $<$<CXX_COMPILER_ID:MSVC>:/WX>)
endif()
