# cmake -DSTAMP=<file> -DSOURCE_DIR=<checkout> -P SourceDateStamp.cmake
# Writes this build's SOURCE_DATE_EPOCH to STAMP only when it differs, so the stamp's time
# changes (and what depends on it is built again) only for a new value. Without one from outside,
# the commit's time stands in, as the Makefile takes it; outside git the stamp stays empty.
set(value "$ENV{SOURCE_DATE_EPOCH}")
if(value STREQUAL "" AND SOURCE_DIR)
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(value "${value}\n")
set(old "")
if(EXISTS "${STAMP}")
    file(READ "${STAMP}" old)
endif()
if(NOT old STREQUAL value)
    file(WRITE "${STAMP}" "${value}")
endif()
