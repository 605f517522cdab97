# The date the sources are of, for what states one (the manuals' date, the
# AppStream release, the year of the copyright that --version prints), so
# that two builds of the same sources give the same bytes:
#
#   PELMORA_SOURCE_DATE  YYYY-MM-DD, in UTC
#   PELMORA_SOURCE_YEAR  YYYY
#
# SOURCE_DATE_EPOCH where the build sets it (Debian's reproducible builds);
# else the time of the last commit, in a clone; else the modification time
# of CMakeLists.txt, in an unpacked release. Never the time of the build.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP PELMORA_SOURCE_DATE "%Y-%m-%d" UTC)
else()
    find_package(Git QUIET)
    set(commit_time)
    if(GIT_FOUND)
        # "-- .": nothing from a repository that holds the sources untracked.
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct -- .
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE git_status ERROR_QUIET)
        if(NOT git_status EQUAL 0 OR NOT commit_time MATCHES "^[0-9]+$")
            set(commit_time)
        endif()
    endif()
    if(commit_time)
        # string(TIMESTAMP) reads the time from SOURCE_DATE_EPOCH when it is
        # set: here only for this one call.
        set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
        string(TIMESTAMP PELMORA_SOURCE_DATE "%Y-%m-%d" UTC)
        unset(ENV{SOURCE_DATE_EPOCH})
        # A new commit moves the date: configure again after one.
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(head_log AND EXISTS "${head_log}")
            set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
        endif()
    else()
        file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt PELMORA_SOURCE_DATE "%Y-%m-%d" UTC)
    endif()
endif()
string(SUBSTRING "${PELMORA_SOURCE_DATE}" 0 4 PELMORA_SOURCE_YEAR)
