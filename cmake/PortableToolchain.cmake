# The toolchain of the files we ship (`make package`), so they run on every x86-64 Linux since
# 2020 and not only where they were built: Debian 11's own GCC 10, compiling and linking against
# Debian 11's C library and headers, all from the sysroot scripts/sysroot.sh makes (its compiler
# runs here as it is: this machine has the libraries it needs). What comes out asks for glibc
# 2.31 or older symbol versions and, with GCC 10's C++ library and libgcc linked in
# (cmake/Portable.cmake), for no C++ library of the system. A build from source with `make`
# uses the machine's own compiler instead.
# Built for another system in CMake's eyes, so that what the build runs here (JUCE builds its
# helper juceaide while configuring) is built by this machine's own compiler. What it builds
# runs here all the same (JUCE's LV2 helper writes the bundle's Turtle files): no emulator needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env)
if(NOT CMAKE_SYSROOT)
    get_filename_component(CMAKE_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/deps/sysroot-debian11" ABSOLUTE)
endif()
if(NOT EXISTS "${CMAKE_SYSROOT}/usr/bin/g++-10")
    message(FATAL_ERROR "No sysroot in ${CMAKE_SYSROOT}: scripts/sysroot.sh makes it (make package runs it)")
endif()
set(CMAKE_C_COMPILER "${CMAKE_SYSROOT}/usr/bin/gcc-10")
set(CMAKE_CXX_COMPILER "${CMAKE_SYSROOT}/usr/bin/g++-10")
# This machine's binutils, as the compiler itself takes them: the sysroot's own need libraries
# that only the sysroot has.
foreach(tool ar ranlib nm objcopy objdump readelf strip ld addr2line)
    string(TOUPPER "${tool}" variable)
    if(tool STREQUAL "ld")
        set(variable LINKER)
    endif()
    find_program(CMAKE_${variable} ${tool} PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
endforeach()

# Libraries and headers come from the sysroot alone; programs (pkg-config, ccache) from here.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the sysroot's .pc files. Given as arguments, not set in the environment,
# where JUCE's own build of its helper tool (with this machine's compiler) would inherit them.
set(PKG_CONFIG_EXECUTABLE /usr/bin/env CACHE FILEPATH "pkg-config, reading the sysroot")
set(PKG_CONFIG_ARGN
    "PKG_CONFIG_SYSROOT_DIR=${CMAKE_SYSROOT}"
    "PKG_CONFIG_LIBDIR=${CMAKE_SYSROOT}/usr/lib/x86_64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig"
    "PKG_CONFIG_PATH=" pkg-config CACHE STRING "Arguments to supply to pkg-config")

# Tells the project it is building the files we ship: cmake/Portable.cmake adds the hardening and
# the static C++ library, cmake/Juce.cmake links libjpeg statically.
set(KOV_PORTABLE ON)
