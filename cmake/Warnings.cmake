# One place for the project's warning flags, applied per target so that
# third-party code is never built with them.
add_library(pelmora_warnings INTERFACE)
target_compile_options(pelmora_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion>
    $<$<CXX_COMPILER_ID:MSVC>:/W4 /utf-8 /permissive->
    # g++ 12 at -O3 reports overlapping copies inside std::string's own
    # concatenation where there are none (GCC bug 105329); later versions
    # keep the warning, which finds real faults.
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
if(PELMORA_WARNINGS_AS_ERRORS)
    target_compile_options(pelmora_warnings INTERFACE
        $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Werror>
        $<$<CXX_COMPILER_ID:MSVC>:/WX>)
endif()
