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

install(TARGETS ardelo-validator RUNTIME DESTINATION .)
foreach(dll IN LISTS ARDELO_WINDOWS_QT_DLLS)
  install(FILES ${ARDELO_WINDOWS_SDK}/bin/${dll}.dll DESTINATION .)
endforeach()
foreach(plugin IN LISTS ARDELO_WINDOWS_PLUGINS)
  get_filename_component(folder ${plugin} DIRECTORY)
  install(FILES ${ARDELO_WINDOWS_SDK}/plugins/${plugin}.dll DESTINATION ${folder})
endforeach()
install(FILES ${ARDELO_WINDOWS_RUNTIME_DLLS} DESTINATION .)
# Qt would otherwise also look for plugins under the folder above the deploy folder,
# which anyone may be able to write to; the panel loads them from its own folder only.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/qt.conf DESTINATION .)

# Signed once it is in place: the strip that CPack asks of the install step would break a
# signature made on the build's own copy.
if(ARDELO_SIGNING)
  install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
    \"-DARDELO_SIGN_FILE=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/ardelo-validator.exe\"
    -P \"${ARDELO_SIGN_SCRIPT}\" COMMAND_ERROR_IS_FATAL ANY)")
endif()
