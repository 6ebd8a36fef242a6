# libzstd for the Windows build, as Debian ships it for Linux: its source package's orig
# tarball (scripts/windows/zstd-source.sh fetches it into build/zstd-source/, or
# ARDELO_ZSTD_SOURCE_ARCHIVE names it), cross-built once as a static library with the
# same compiler and kept beside the tarball, so that every Windows build folder, a fresh
# one included, links the same build without making it again. Only the library: no
# programs, no legacy formats, no threads (the panel only decodes).
set(ARDELO_ZSTD_SOURCE_ARCHIVE "" CACHE FILEPATH "Debian's zstd orig tarball")
set(zstd_archive ${ARDELO_ZSTD_SOURCE_ARCHIVE})
if(NOT zstd_archive)
  file(GLOB zstd_archive ${CMAKE_CURRENT_LIST_DIR}/../../build/zstd-source/libzstd_*.orig.tar.*)
  list(FILTER zstd_archive EXCLUDE REGEX "\\.asc$")
  list(GET zstd_archive 0 zstd_archive)
endif()
if(NOT zstd_archive OR NOT EXISTS ${zstd_archive})
  message(FATAL_ERROR "No zstd source tarball: run scripts/windows/zstd-source.sh, or set "
    "ARDELO_ZSTD_SOURCE_ARCHIVE")
endif()
get_filename_component(zstd_name ${zstd_archive} NAME)
get_filename_component(zstd_folder ${zstd_archive} DIRECTORY)
string(REGEX REPLACE "\\.orig\\.tar\\..*$" "" zstd_name ${zstd_name})
set(zstd_prefix ${zstd_folder}/${zstd_name}-mingw-w64)
if(NOT EXISTS ${zstd_prefix}/built.stamp)
  message(STATUS "Building ${zstd_name} for Windows into ${zstd_prefix}")
  set(zstd_work ${zstd_prefix}-work)
  file(REMOVE_RECURSE ${zstd_work} ${zstd_prefix})
  file(MAKE_DIRECTORY ${zstd_work})
  file(ARCHIVE_EXTRACT INPUT ${zstd_archive} DESTINATION ${zstd_work})
  file(GLOB zstd_source ${zstd_work}/*/build/cmake)
  foreach(step
      "-S;${zstd_source};-B;${zstd_work}/build;-G;Ninja;-DCMAKE_BUILD_TYPE=Release;-DCMAKE_SYSTEM_NAME=Windows;-DCMAKE_SYSTEM_PROCESSOR=AMD64;-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER};-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER};-DCMAKE_RC_COMPILER=${CMAKE_RC_COMPILER};-DCMAKE_INSTALL_PREFIX=${zstd_prefix};-DZSTD_BUILD_SHARED=OFF;-DZSTD_BUILD_STATIC=ON;-DZSTD_BUILD_PROGRAMS=OFF;-DZSTD_BUILD_TESTS=OFF;-DZSTD_LEGACY_SUPPORT=OFF;-DZSTD_MULTITHREAD_SUPPORT=OFF"
      "--build;${zstd_work}/build"
      "--install;${zstd_work}/build")
    execute_process(COMMAND ${CMAKE_COMMAND} ${step} OUTPUT_VARIABLE zstd_log
      ERROR_VARIABLE zstd_log RESULT_VARIABLE zstd_failed)
    if(zstd_failed)
      message(FATAL_ERROR "The Windows build of zstd failed:\n${zstd_log}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${zstd_work})
  file(TOUCH ${zstd_prefix}/built.stamp)
endif()
add_library(ardelo_zstd INTERFACE)
target_include_directories(ardelo_zstd SYSTEM INTERFACE ${zstd_prefix}/include)
target_link_libraries(ardelo_zstd INTERFACE ${zstd_prefix}/lib/libzstd.a)
