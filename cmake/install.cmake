# Installation and packages.
#
#   cmake --install BUILD            the tool, the libraries (shared and
#                                    static), zembrik.h, the CMake package,
#                                    zembrik.pc, the man page (gzipped), and
#                                    README, NEWS, changelog and copyright in
#                                    the documentation folder
#     Windows (mingw): flat: zembrik.exe, zembrik.dll, zembrik.h, the import
#     library, zembrik.def, LICENSE.txt, README.txt
#   cpack -G DEB --config BUILD/CPackConfig.cmake
#     zembrik_X.Y.Z_amd64.deb, configured with CMAKE_INSTALL_PREFIX=/usr
#     (its libraries then in the multiarch folder): stripped, with shlibs
#     and the ldconfig trigger
# scripts/release.sh makes the tar.gz and the zip from installed trees
# itself (sorted entries, the commit's time on every file), and the .deb
# with SOURCE_DATE_EPOCH set, so that all three come out the same bytes
# wherever they are built.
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
  # The exports for MSVC users, who make their import library from it
  # (lib /def:zembrik.def /machine:x64): the ZEMBRIK_API functions of
  # zembrik.h.
  file(STRINGS include/zembrik.h api REGEX "^ZEMBRIK_API ")
  set(def "LIBRARY zembrik.dll\r\nEXPORTS\r\n")
  foreach(line ${api})
    string(REGEX REPLACE "^ZEMBRIK_API [^(]*[ *]([a-z_0-9]+)\\(.*" "\\1" name "${line}")
    string(APPEND def "  ${name}\r\n")
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/package/zembrik.def "${def}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/zembrik.def DESTINATION .)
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
  # zembrik.pc names the installation prefix, so that pkg-config prints
  # plain folders (a tree unpacked elsewhere: pkg-config
  # --define-variable=prefix=FOLDER).
  configure_file(cmake/zembrik.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zembrik.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zembrik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  # The man page and the changelog gzipped as Debian has them: best
  # compression, no name or time in the header.
  set(ZEMBRIK_PACKAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/package)
  file(MAKE_DIRECTORY ${ZEMBRIK_PACKAGE_DIR})
  # The changelog of a native Debian package: this version's entry, dated
  # by the commit (SOURCE_DATE_EPOCH) when it is known; NEWS.md says what
  # each version changed.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP ZEMBRIK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  else()
    set(ZEMBRIK_CHANGELOG_DATE "Thu, 01 Jan 1970 00:00:00 +0000")
  endif()
  file(WRITE ${ZEMBRIK_PACKAGE_DIR}/changelog
       "zembrik (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}; what it changed is in NEWS.md.gz.\n\n"
       " -- the zembrik authors <zembrik@zembrik.example>  ${ZEMBRIK_CHANGELOG_DATE}\n")
  configure_file(docs/zembrik.1 ${ZEMBRIK_PACKAGE_DIR}/zembrik.1 COPYONLY)
  configure_file(NEWS.md ${ZEMBRIK_PACKAGE_DIR}/NEWS.md COPYONLY)
  configure_file(README.md ${ZEMBRIK_PACKAGE_DIR}/README.md COPYONLY)
  foreach(name zembrik.1 changelog NEWS.md README.md)
    execute_process(COMMAND gzip -9nf ${name} WORKING_DIRECTORY ${ZEMBRIK_PACKAGE_DIR} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${ZEMBRIK_PACKAGE_DIR}/zembrik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${ZEMBRIK_PACKAGE_DIR}/changelog.gz ${ZEMBRIK_PACKAGE_DIR}/NEWS.md.gz ${ZEMBRIK_PACKAGE_DIR}/README.md.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
endif()

set(CPACK_PACKAGE_NAME zembrik)
set(CPACK_PACKAGE_VENDOR "the zembrik authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Packer for the graphics of Tiny Toon Adventures - Buster's Hidden Treasure")
set(CPACK_PACKAGE_DESCRIPTION
    "zembrik pulls the packed graphics out of an image of the Mega Drive game,\n\
shows them as PNG pictures, packs edited graphics back and puts the blocks\n\
back in place. The package holds the tool, its man page, and the C library\n\
libzembrik (shared and static) with its header, CMake package and\n\
pkg-config file.")
set(CPACK_PACKAGE_CONTACT "the zembrik authors <zembrik@zembrik.example>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zembrik-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_FILE_NAME zembrik-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, zlib1g")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zembrik.example)
  set(CPACK_STRIP_FILES ON)
  # The shlibs file and the ldconfig trigger for libzembrik.so.2.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # ldconfig runs through the trigger of cmake/debian/triggers; the
  # maintainer scripts there only stand in for the ones CPack would write
  # to call it directly.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
                                         ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
# The packages are the project's own: a project that adds zembrik with
# add_subdirectory keeps its own CPack configuration.
if(ZEMBRIK_TOP_LEVEL)
  include(CPack)
endif()
