# What `cmake --install` puts in place for a host project: libvorlane.so with its versioned soname, the
# XML profile store libvorlane-xml.so beside it, the public headers, a CMake package (find_package(Vorlane)
# gives the targets Vorlane::vorlane and Vorlane::xml), pkg-config files (vorlane, vorlane-xml), and the
# vorlane CLI.
include(CMakePackageConfigHelpers)

set(VORLANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vorlane)

install(TARGETS vorlane EXPORT VorlaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET vorlane_xml)
  install(TARGETS vorlane_xml EXPORT VorlaneXmlTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT VorlaneXmlTargets NAMESPACE Vorlane:: DESTINATION ${VORLANE_CMAKE_DIR})
  set(VORLANE_XML_HEADER_PATTERN "")
else()
  set(VORLANE_XML_HEADER_PATTERN PATTERN xml_profile_store.h EXCLUDE)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vorlane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" ${VORLANE_XML_HEADER_PATTERN})
install(EXPORT VorlaneTargets NAMESPACE Vorlane:: DESTINATION ${VORLANE_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VorlaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VorlaneConfig.cmake INSTALL_DESTINATION ${VORLANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VorlaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VorlaneConfig.cmake ${PROJECT_BINARY_DIR}/VorlaneConfigVersion.cmake
  DESTINATION ${VORLANE_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so any --prefix given at install time holds.
file(RELATIVE_PATH VORLANE_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorlane.pc.in ${PROJECT_BINARY_DIR}/vorlane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorlane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET vorlane_xml)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/vorlane-xml.pc.in ${PROJECT_BINARY_DIR}/vorlane-xml.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vorlane-xml.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

if(TARGET vorlane_cli)
  install(TARGETS vorlane_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
