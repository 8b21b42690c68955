# How the files we ship are compiled and linked, on top of the release toolchain
# (cmake/PortableToolchain.cmake). Also injected into libjpeg-turbo's build by scripts/sysroot.sh,
# so what is linked in is built the same way.

# Hardened as the distributions build their own: a plug-in runs inside the host's process and
# reads projects from anywhere. None of these flags touches floating point.
add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                    $<$<CONFIG:Release>:-D_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# The C++ library and libgcc linked in, their symbols kept inside, so a host's own C++ library
# never meets ours. A library the binary uses nothing of is not linked (the plug-ins share code
# with the program, which alone uses ALSA's library).
add_link_options(-static-libstdc++ -static-libgcc LINKER:--exclude-libs,ALL LINKER:--as-needed)
