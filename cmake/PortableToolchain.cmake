# The toolchain of the files we ship (`make package`), so they run on every x86-64 Linux since
# 2020 and not only where they were built: clang 19 from this machine, compiling and linking
# against Debian 11's C library and headers (the sysroot scripts/sysroot.sh makes), with GCC
# 10's C++ library and libgcc linked in. What comes out asks for glibc 2.31 or older symbol
# versions and for no C++ library of the system (cmake/Portable.cmake adds how they link). A
# build from source with `make` uses the machine's own compiler instead.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
if(NOT CMAKE_SYSROOT)
    get_filename_component(CMAKE_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/deps/sysroot-debian11" ABSOLUTE)
endif()
if(NOT EXISTS "${CMAKE_SYSROOT}/usr/include/stdio.h")
    message(FATAL_ERROR "No sysroot in ${CMAKE_SYSROOT}: scripts/sysroot.sh makes it (make package runs it)")
endif()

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
