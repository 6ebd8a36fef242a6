# Compile settings shared by every target of the project.
add_library(ardelo_settings INTERFACE)
target_compile_features(ardelo_settings INTERFACE cxx_std_20)
target_compile_definitions(ardelo_settings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT QT_NO_URL_CAST_FROM_STRING)
if(MSVC)
  target_compile_options(ardelo_settings INTERFACE /W4 /permissive-)
else()
  target_compile_options(ardelo_settings INTERFACE -Wall -Wextra -Wpedantic)
endif()
target_include_directories(ardelo_settings INTERFACE
  ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
