# `make package`: the Debian package and the portable archive in dist/. What they hold is built
# by the release toolchain (cmake/PortableToolchain.cmake: Debian 11's C library, the C++ library
# linked in, hardened), whichever tree is asked for kov_package: any other tree builds it in a
# tree of its own, <this tree>/portable, so a build with this machine's compiler never ships.
# Their names follow the project version; the Debian revision counts packagings of one version.
set(KOV_DEB_REVISION 1)
set(KOV_PACKAGE_DEB "${CMAKE_SOURCE_DIR}/dist/kov-gate_${PROJECT_VERSION}-${KOV_DEB_REVISION}_amd64.deb")
set(KOV_PACKAGE_ARCHIVE "${CMAKE_SOURCE_DIR}/dist/kov-gate-${PROJECT_VERSION}-linux-x86_64.tar.gz")
set(KOV_SYSROOT_DIR "${CMAKE_SOURCE_DIR}/build/deps/sysroot-debian11")

if(NOT KOV_PORTABLE)
    include(ExternalProject)
    ExternalProject_Add(kov_portable
        SOURCE_DIR "${CMAKE_SOURCE_DIR}"
        BINARY_DIR "${CMAKE_BINARY_DIR}/portable"
        CMAKE_GENERATOR Ninja
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
                   "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/PortableToolchain.cmake"
                   "-DCMAKE_SYSROOT=${KOV_SYSROOT_DIR}"
                   -DKOV_BUILD_TESTS=OFF
        BUILD_COMMAND "${CMAKE_COMMAND}" --build <BINARY_DIR> --target kov_package
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        USES_TERMINAL_BUILD ON)
    # The sysroot before the tree is configured; the script only checks when it is there.
    ExternalProject_Add_Step(kov_portable sysroot
        COMMAND "${CMAKE_SOURCE_DIR}/scripts/sysroot.sh" "${KOV_SYSROOT_DIR}"
        DEPENDS "${CMAKE_SOURCE_DIR}/scripts/sysroot.sh" "${CMAKE_SOURCE_DIR}/scripts/lib/private-apt.sh"
        DEPENDERS configure
        USES_TERMINAL ON)
    add_custom_target(kov_package DEPENDS kov_portable)
    return()
endif()

set(KOV_VST3_BUNDLE_DIR "$<GENEX_EVAL:$<TARGET_PROPERTY:KovGate_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(KOV_LV2_BUNDLE_DIR "$<GENEX_EVAL:$<TARGET_PROPERTY:KovGate_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(KOV_CLAP_FILE "$<TARGET_FILE:KovGate_CLAP>")
set(KOV_PROGRAM_FILE "$<TARGET_FILE:KovGate_Standalone>")
set(KOV_RENDER_PROGRAM_FILE "$<TARGET_FILE:KovGate_Render>")

# The builder's pages and the benchmark figures, which the README links, go with it.
file(GLOB KOV_DOCS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/docs/*")
list(APPEND KOV_DOCS "${CMAKE_SOURCE_DIR}/bench/RESULTS.md")

add_custom_command(
    OUTPUT "${KOV_PACKAGE_DEB}" "${KOV_PACKAGE_ARCHIVE}"
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/package.sh" "${PROJECT_VERSION}" "${KOV_DEB_REVISION}"
            "${KOV_VST3_BUNDLE_DIR}" "${KOV_LV2_BUNDLE_DIR}" "${KOV_CLAP_FILE}" "${KOV_PROGRAM_FILE}" "${KOV_RENDER_PROGRAM_FILE}"
            "${KOV_JUCE_DIR}" "${KOV_CLAP_INCLUDE_DIR}/.." "${CMAKE_SYSROOT}" "${CMAKE_BINARY_DIR}/package" "${CMAKE_SOURCE_DIR}/dist"
    DEPENDS KovGate_VST3 KovGate_LV2 KovGate_CLAP KovGate_Standalone KovGate_Render
            $<TARGET_FILE:KovGate_VST3> $<TARGET_FILE:KovGate_LV2> $<TARGET_FILE:KovGate_CLAP> $<TARGET_FILE:KovGate_Standalone>
            $<TARGET_FILE:KovGate_Render> "${KOV_CLAP_INCLUDE_DIR}/../copyright"
            "${KOV_SOURCE_DATE_STAMP}" "${CMAKE_SYSROOT}/kov-versions"
            "${CMAKE_SOURCE_DIR}/scripts/package.sh" "${CMAKE_SOURCE_DIR}/packaging/control"
            "${CMAKE_SOURCE_DIR}/packaging/copyright.in" "${CMAKE_SOURCE_DIR}/packaging/install.sh"
            "${CMAKE_SOURCE_DIR}/packaging/kov-gate.1" "${CMAKE_SOURCE_DIR}/packaging/kov-gate-render.1"
            "${CMAKE_SOURCE_DIR}/data/com.kovaudio.gate.desktop"
            "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/LICENSE" ${KOV_DOCS}
            "${KOV_JUCE_DIR}/debian/copyright"
    COMMENT "Packaging KOV GATE ${PROJECT_VERSION}"
    VERBATIM)
add_custom_target(kov_package DEPENDS "${KOV_PACKAGE_DEB}" "${KOV_PACKAGE_ARCHIVE}")
