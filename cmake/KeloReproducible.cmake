# Two builds of one commit, in other folders, at other times, on other
# machines, give the same bytes before signing:
#   - no build path in the binaries: in everything the compiler records
#     (__FILE__, debug information) a source file is named relative to the
#     source folder ("uninst/UninstMgr.cpp"), whether the build names it by
#     its full path or relative to the build folder ("../../uninst/...",
#     which would differ with the build folder's depth);
#   - one time for everything: the commit's (cmake/source_date.cmake), given
#     to every link as SOURCE_DATE_EPOCH, which GNU ld writes as the PE time
#     stamp; the delivered programs and DLLs link again when it changes
#     (kelo_link_reproducibly);
#   - the skin archives are written in a fixed order with fixed times
#     (skins/CMakeLists.txt, cmake/pack_zip.py); the dependencies' DLLs come
#     out of scripts/build-deps.sh the same way.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
file(RELATIVE_PATH kelo_source_from_build ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" kelo_source_from_build "${kelo_source_from_build}")
if(kelo_source_from_build AND NOT IS_ABSOLUTE ${kelo_source_from_build})
  add_compile_options(-ffile-prefix-map=${kelo_source_from_build}/=)
endif()

set(KELO_SOURCE_DATE_FILE ${CMAKE_BINARY_DIR}/source_date_epoch)
add_custom_target(kelo_source_date
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${KELO_SOURCE_DATE_FILE}
          -P ${PROJECT_SOURCE_DIR}/cmake/source_date.cmake
  BYPRODUCTS ${KELO_SOURCE_DATE_FILE}
  COMMENT "The build's time (the commit's)" VERBATIM)
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK
  "sh ${PROJECT_SOURCE_DIR}/cmake/with_source_date.sh ${KELO_SOURCE_DATE_FILE}")

# A delivered program or DLL: linked again whenever the build's time changes.
function(kelo_link_reproducibly target)
  add_dependencies(${target} kelo_source_date)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KELO_SOURCE_DATE_FILE})
endfunction()
