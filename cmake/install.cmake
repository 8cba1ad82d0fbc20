# The installed library: the engine's layers as one static and one shared
# library (libxmring.a, libxmring.so.MAJOR), the public header, a pkg-config
# file and a CMake package (find_package(xmring) gives xmring::xmring, the
# shared library, and xmring::xmring_static). The song built into the player
# stays out: memstream_open comes only with the xmring_embedded_song library
# of a build tree.
#
#   cmake --install build/release --prefix P
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_package(Threads REQUIRED)
find_package(ALSA REQUIRED)

# The soname's number changes with every change a built program would trip
# over (a record's size or fields, a call's arguments); the records' reserved
# room (include/xmring.h, "Records that grow") lets new fields come without
# one. tools/check_install.sh reads the soname from here.
set(XMRING_VERSION 2.0.0)
set(XMRING_SOVERSION 2)
set(xmring_layers base stream song mixer sequencer player platform output)
set(xmring_objects)
foreach(layer ${xmring_layers})
  list(APPEND xmring_objects $<TARGET_OBJECTS:xmring_${layer}>)
endforeach()

add_library(xmring_static STATIC ${xmring_objects})
add_library(xmring_shared SHARED ${xmring_objects})
set_target_properties(xmring_static PROPERTIES OUTPUT_NAME xmring EXPORT_NAME xmring_static)
set_target_properties(xmring_shared PROPERTIES OUTPUT_NAME xmring EXPORT_NAME xmring
                      VERSION ${XMRING_VERSION} SOVERSION ${XMRING_SOVERSION})
foreach(lib xmring_static xmring_shared)
  target_include_directories(${lib} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${lib} PRIVATE Threads::Threads ALSA::ALSA)
endforeach()
# Every symbol the shared library could need is in it or in the system's
# libraries; the C++ runtime goes in whole, so a C program links it alone.
target_link_options(xmring_shared PRIVATE -Wl,--no-undefined -static-libstdc++ -static-libgcc
                    -Wl,--exclude-libs,ALL)

install(TARGETS xmring_static xmring_shared EXPORT xmringTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/xmring.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT xmringTargets NAMESPACE xmring:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/xmring)

set(config_dir ${CMAKE_CURRENT_BINARY_DIR}/xmring_package)
file(WRITE ${config_dir}/xmringConfig.cmake
"# find_package(xmring): xmring::xmring (shared) and xmring::xmring_static.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(ALSA)
include(\${CMAKE_CURRENT_LIST_DIR}/xmringTargets.cmake)
")
write_basic_package_version_file(${config_dir}/xmringConfigVersion.cmake VERSION ${XMRING_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${config_dir}/xmringConfig.cmake ${config_dir}/xmringConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/xmring)

# Paths relative to the file's own place, so that the prefix given at install
# time holds.
file(WRITE ${config_dir}/xmring.pc
"prefix=\${pcfiledir}/../..
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: xmring
Description: Tracker music engine (XM, MOD, S3M): exact 16-bit or float PCM at any rate
Version: ${XMRING_VERSION}
Requires.private: alsa
Libs: -L\${libdir} -lxmring
Libs.private: -lpthread -lstdc++ -lm
Cflags: -I\${includedir}
")
install(FILES ${config_dir}/xmring.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
