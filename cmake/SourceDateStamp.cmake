# cmake -DSTAMP=<file> -P SourceDateStamp.cmake
# Writes this build's SOURCE_DATE_EPOCH to STAMP only when it differs, so the stamp's time
# changes (and what depends on it is built again) only for a new value.
set(value "$ENV{SOURCE_DATE_EPOCH}\n")
set(old "")
if(EXISTS "${STAMP}")
    file(READ "${STAMP}" old)
endif()
if(NOT old STREQUAL value)
    file(WRITE "${STAMP}" "${value}")
endif()
