# Installation and packages.
#
#   cmake --install BUILD            the tool, the libraries (shared and
#                                    static), zembrik.h, the CMake package,
#                                    zembrik.pc and the man page
#   cpack --config BUILD/CPackConfig.cmake
#     Linux: zembrik-X.Y.Z-linux-x86_64.tar.gz and zembrik_X.Y.Z_amd64.deb
#     Windows (mingw): zembrik-X.Y.Z-windows-x86_64.zip, flat: zembrik.exe,
#     zembrik.dll, zembrik.h, the import library, LICENSE.txt, README.txt
include(CMakePackageConfigHelpers)

# The page zembrik.html (web/, built with emscripten), when given: beside
# the tool in the zip, in share/zembrik/ elsewhere.
set(ZEMBRIK_PAGE "" CACHE FILEPATH "A built zembrik.html to install (scripts/release.sh gives it)")
if(ZEMBRIK_PAGE)
  if(WIN32)
    install(FILES ${ZEMBRIK_PAGE} DESTINATION . RENAME zembrik.html)
  else()
    install(FILES ${ZEMBRIK_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/zembrik RENAME zembrik.html)
  endif()
endif()

if(WIN32)
  install(TARGETS zembrik RUNTIME DESTINATION .)
  install(TARGETS zembrik_shared RUNTIME DESTINATION . ARCHIVE DESTINATION .)
  install(FILES include/zembrik.h DESTINATION .)
  # Text files for Windows users: CR LF line ends.
  foreach(pair "LICENSE;LICENSE.txt" "docs/README-windows.txt;README.txt")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ ${PROJECT_SOURCE_DIR}/${from} text)
    string(REPLACE "zembrik X -" "zembrik ${PROJECT_VERSION} -" text "${text}")
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/package/${to} "${text}")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${to} DESTINATION .)
  endforeach()
else()
  install(TARGETS zembrik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS zembrik_shared zembrik_static EXPORT zembrikTargets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES include/zembrik.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(ZEMBRIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zembrik)
  install(EXPORT zembrikTargets NAMESPACE zembrik:: DESTINATION ${ZEMBRIK_CMAKE_DIR})
  configure_package_config_file(cmake/zembrikConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/zembrikConfig.cmake
                                INSTALL_DESTINATION ${ZEMBRIK_CMAKE_DIR})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zembrikConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zembrikConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/zembrikConfigVersion.cmake
          DESTINATION ${ZEMBRIK_CMAKE_DIR})
  # zembrik.pc finds its prefix from where it lies, so that an unpacked
  # package works wherever it is.
  file(RELATIVE_PATH ZEMBRIK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(cmake/zembrik.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zembrik.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zembrik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  install(FILES docs/zembrik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
endif()

set(CPACK_PACKAGE_NAME zembrik)
set(CPACK_PACKAGE_VENDOR "the zembrik authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Packs and unpacks the graphics blocks of Tiny Toon Adventures - Buster's Hidden Treasure")
set(CPACK_PACKAGE_CONTACT "the zembrik authors <zembrik@zembrik.example>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zembrik-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME zembrik-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, zlib1g")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zembrik.example)
endif()
include(CPack)
