# Installation: the shared library with its SONAME link, the public header,
# the program and the manual pages of both, the licence, a pkg-config file
# and a CMake package whose imported target is brisel::brisel.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS brisel EXPORT briselTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/brisel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The installed program finds the library beside it, relative to its own
# place, from whatever prefix it is installed into.
file(RELATIVE_PATH BRISEL_BIN_TO_LIB
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set_target_properties(brisel_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${BRISEL_BIN_TO_LIB}")
install(TARGETS brisel_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(man/brisel.1.in brisel.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brisel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
configure_file(man/brisel.3.in brisel.3 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brisel.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# brisel.pc names its prefix relative to its own directory, so the files
# stay usable wherever `cmake --install --prefix` puts them.
file(RELATIVE_PATH BRISEL_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" BRISEL_PC_TO_PREFIX "${BRISEL_PC_TO_PREFIX}")
configure_file(cmake/brisel.pc.in brisel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brisel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(BRISEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brisel)
install(EXPORT briselTargets NAMESPACE brisel:: DESTINATION ${BRISEL_CMAKE_DIR})
configure_package_config_file(cmake/briselConfig.cmake.in briselConfig.cmake
  INSTALL_DESTINATION ${BRISEL_CMAKE_DIR})
write_basic_package_version_file(briselConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/briselConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/briselConfigVersion.cmake
  DESTINATION ${BRISEL_CMAKE_DIR})
