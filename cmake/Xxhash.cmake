# xxhash::xxhash, the content hash of the search for identical files
# (Debian: libxxhash-dev). A MinGW build takes the header alone, with the
# hash compiled into the program, as it links everything statically.
find_path(PELMORA_XXHASH_INCLUDE_DIR xxhash.h REQUIRED)
if(MINGW)
    add_library(xxhash::xxhash INTERFACE IMPORTED)
    set_target_properties(xxhash::xxhash PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${PELMORA_XXHASH_INCLUDE_DIR}"
        INTERFACE_COMPILE_DEFINITIONS XXH_INLINE_ALL)
else()
    find_library(PELMORA_XXHASH_LIBRARY xxhash REQUIRED)
    add_library(xxhash::xxhash UNKNOWN IMPORTED)
    set_target_properties(xxhash::xxhash PROPERTIES
        IMPORTED_LOCATION "${PELMORA_XXHASH_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${PELMORA_XXHASH_INCLUDE_DIR}")
endif()
