# The install step's deploy folder on Windows: the panel and, beside it, what it loads.
# windeployqt runs only on Windows hosts, so the list is kept here by hand; the Wine run
# of scripts/windows.sh checks that it is complete, starting the panel from the folder.
set(ARDELO_WINDOWS_QT_DLLS Qt6Core Qt6Gui Qt6Widgets Qt6Network)
set(ARDELO_WINDOWS_PLUGINS platforms/qwindows tls/qschannelbackend)

# The MinGW runtime as the compiler links it (posix threads).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(ARDELO_WINPTHREAD_DLL libwinpthread-1.dll
  PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
foreach(dll IN ITEMS ${libstdcxx} ${libgcc})
  if(NOT IS_ABSOLUTE ${dll} OR NOT EXISTS ${dll})
    message(FATAL_ERROR "The MinGW runtime DLL ${dll} was not found")
  endif()
endforeach()
set(ARDELO_WINDOWS_RUNTIME_DLLS ${libstdcxx} ${libgcc} ${ARDELO_WINPTHREAD_DLL})

# What a release ships carries no debug data: the MinGW runtime DLLs come with theirs
# (libstdc++-6.dll is 23.7 MB with it, about 2 MB without) and the static libraries bring
# some into the exe. Each program and DLL is installed from a stripped copy in the build's
# shipped/ folder, whose debug link names its debug data kept in debug/ for the maker: gdb
# finds it there, or beside the DLL where it is copied. CPack's own strip would reach only
# the exe, and only in the installer. The test build deploys them as they are, so that
# Wine's backtraces of the suites keep the runtime's lines.
option(ARDELO_WINDOWS_SPLIT_DEBUG
  "Deploy the Windows programs and DLLs stripped, their debug data kept in debug/ of the build"
  ON)
set(ARDELO_SHIPPED_DIR ${PROJECT_BINARY_DIR}/shipped)
set(ARDELO_DEBUG_DIR ${PROJECT_BINARY_DIR}/debug)
set(ardelo_shipped_files "")
# Installs the PE file SOURCE as NAME into the deploy folder's DESTINATION; DEPENDS names
# what makes SOURCE, if the build does.
function(ardelo_deploy_pe source name destination)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS")
  set(kind FILES)
  if(name MATCHES "\\.exe$")
    set(kind PROGRAMS)
  endif()
  if(NOT ARDELO_WINDOWS_SPLIT_DEBUG)
    install(${kind} ${source} DESTINATION ${destination} RENAME ${name})
    return()
  endif()
  cmake_path(SET shipped NORMALIZE ${ARDELO_SHIPPED_DIR}/${destination}/${name})
  cmake_path(SET debug NORMALIZE ${ARDELO_DEBUG_DIR}/${destination}/${name}.debug)
  cmake_path(GET shipped PARENT_PATH shipped_dir)
  cmake_path(GET debug PARENT_PATH debug_dir)
  add_custom_command(OUTPUT ${shipped} ${debug}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${shipped_dir} ${debug_dir}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${source} ${debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug} ${source} ${shipped}
    DEPENDS ${source} ${arg_DEPENDS}
    COMMENT "Stripping ${name}, its debug data into ${debug}"
    VERBATIM)
  set(ardelo_shipped_files ${ardelo_shipped_files} ${shipped} ${debug} PARENT_SCOPE)
  install(${kind} ${shipped} DESTINATION ${destination})
endfunction()

if(ARDELO_WINDOWS_SPLIT_DEBUG)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "ARDELO_WINDOWS_SPLIT_DEBUG needs MinGW-w64's objcopy (CMAKE_OBJCOPY)")
  endif()
  ardelo_deploy_pe($<TARGET_FILE:ardelo-validator> ardelo-validator.exe .
    DEPENDS ardelo-validator)
else()
  install(TARGETS ardelo-validator RUNTIME DESTINATION .)
endif()
foreach(dll IN LISTS ARDELO_WINDOWS_QT_DLLS)
  ardelo_deploy_pe(${ARDELO_WINDOWS_SDK}/bin/${dll}.dll ${dll}.dll .)
endforeach()
foreach(plugin IN LISTS ARDELO_WINDOWS_PLUGINS)
  get_filename_component(folder ${plugin} DIRECTORY)
  get_filename_component(name ${plugin} NAME)
  ardelo_deploy_pe(${ARDELO_WINDOWS_SDK}/plugins/${plugin}.dll ${name}.dll ${folder})
endforeach()
foreach(dll IN LISTS ARDELO_WINDOWS_RUNTIME_DLLS)
  get_filename_component(name ${dll} NAME)
  ardelo_deploy_pe(${dll} ${name} .)
endforeach()
if(ardelo_shipped_files)
  add_custom_target(ardelo_shipped ALL DEPENDS ${ardelo_shipped_files})
endif()
# Qt would otherwise also look for plugins under the folder above the deploy folder,
# which anyone may be able to write to; the panel loads them from its own folder only.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/qt.conf DESTINATION .)

# Signed once it is in place, after any strip: the strip that CPack asks of the install step
# would break a signature made on the build's own copy.
if(ARDELO_SIGNING)
  install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
    \"-DARDELO_SIGN_FILE=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/ardelo-validator.exe\"
    -P \"${ARDELO_SIGN_SCRIPT}\" COMMAND_ERROR_IS_FATAL ANY)")
endif()
