# Cross-builds for Windows x86-64 with Debian's MinGW-w64 (posix threads) against the
# prebuilt Qt SDK (Qt, QCoro and libsodium built for Windows). The SDK archive is unpacked
# into the build tree on first use; ARDELO_WINDOWS_SDK_ARCHIVE names it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# try_compile projects run this file again in a folder of their own: hand them the SDK.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARDELO_WINDOWS_SDK)
if(NOT ARDELO_WINDOWS_SDK)
  if(NOT ARDELO_WINDOWS_SDK_ARCHIVE)
    set(ARDELO_WINDOWS_SDK_ARCHIVE ${CMAKE_CURRENT_LIST_DIR}/../../../shared/windows-sdk/qt-mingw-sdk.tar.xz)
  endif()
  set(ARDELO_WINDOWS_SDK ${CMAKE_BINARY_DIR}/windows-sdk)
  if(NOT EXISTS ${ARDELO_WINDOWS_SDK}/unpacked.stamp)
    if(NOT EXISTS ${ARDELO_WINDOWS_SDK_ARCHIVE})
      message(FATAL_ERROR "No Windows SDK at ${ARDELO_WINDOWS_SDK_ARCHIVE}: set "
        "ARDELO_WINDOWS_SDK_ARCHIVE, or make one with the SDK's build.sh")
    endif()
    message(STATUS "Unpacking ${ARDELO_WINDOWS_SDK_ARCHIVE}")
    file(REMOVE_RECURSE ${ARDELO_WINDOWS_SDK})
    file(ARCHIVE_EXTRACT INPUT ${ARDELO_WINDOWS_SDK_ARCHIVE} DESTINATION ${ARDELO_WINDOWS_SDK})
    file(TOUCH ${ARDELO_WINDOWS_SDK}/unpacked.stamp)
  endif()
  set(ARDELO_WINDOWS_SDK ${ARDELO_WINDOWS_SDK} CACHE PATH "Unpacked Windows SDK" FORCE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ARDELO_WINDOWS_SDK})
set(CMAKE_PREFIX_PATH ${ARDELO_WINDOWS_SDK})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's Qt tools (moc, rcc) of the same version do the code generation.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# The SDK's .pc files name the folder it was built in; their own place gives the prefix.
set(ENV{PKG_CONFIG_LIBDIR} ${ARDELO_WINDOWS_SDK}/lib/pkgconfig)
set(PKG_CONFIG_ARGN --define-prefix)

# ctest runs the Windows programs under Wine.
find_program(ARDELO_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ARDELO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARDELO_WINE})
endif()
