# The packet captures that tests and benchmarks replay live in tests/data/captures (see its SOURCES.md);
# the two large ones are stored as bench-captures.tar.xz. Configuring lays them out together in
# BUILD/captures unless VORLANE_CAPTURES_DIR (cache or environment) names another folder.
set(VORLANE_CAPTURES_DIR "$ENV{VORLANE_CAPTURES_DIR}" CACHE PATH
  "Folder of packet captures (empty: the repository's, unpacked into the build)")
set(VORLANE_CAPTURES_SOURCE ${PROJECT_SOURCE_DIR}/tests/data/captures)

function(vorlane_unpack_captures destination)
  file(GLOB plain_files ${VORLANE_CAPTURES_SOURCE}/*.pcap ${VORLANE_CAPTURES_SOURCE}/SHA256SUMS
    ${VORLANE_CAPTURES_SOURCE}/SOURCES.md)
  file(COPY ${plain_files} DESTINATION ${destination})
  set(archive ${VORLANE_CAPTURES_SOURCE}/bench-captures.tar.xz)
  set(stamp ${destination}/.unpacked)
  if(NOT EXISTS ${stamp} OR ${archive} IS_NEWER_THAN ${stamp})
    file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${destination})
    file(TOUCH ${stamp})
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archive} ${plain_files})
endfunction()

if(VORLANE_CAPTURES_DIR)
  set(VORLANE_CAPTURES ${VORLANE_CAPTURES_DIR})
elseif(VORLANE_BUILD_TESTS OR VORLANE_BUILD_BENCH)
  set(VORLANE_CAPTURES ${PROJECT_BINARY_DIR}/captures)
  vorlane_unpack_captures(${VORLANE_CAPTURES})
endif()
