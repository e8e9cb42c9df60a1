# Warnings and sanitizer flags shared by every target.
set(INET_WARNINGS -Wall -Wextra)
if(INET_SANITIZE)
  string(REPLACE ";" "," _san "${INET_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()

# inet_add_subsystem(NAME SOURCES files... [DEPS other subsystem names...])
# Builds the static library inet_NAME from the folder's sources; DEPS are the
# subsystems it uses (platform is always used).
function(inet_add_subsystem name)
  cmake_parse_arguments(S "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(inet_${name} STATIC ${S_SOURCES})
  target_include_directories(inet_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_options(inet_${name} PRIVATE ${INET_WARNINGS})
  target_link_libraries(inet_${name} PUBLIC Threads::Threads ${S_LIBS})
  if(NOT name STREQUAL "platform")
    target_link_libraries(inet_${name} PUBLIC inet_platform)
  endif()
  foreach(d ${S_DEPS})
    target_link_libraries(inet_${name} PUBLIC inet_${d})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY INET_SUBSYSTEM_LIBS inet_${name})
endfunction()
# Fuzzing instruments the whole library for coverage; only the fuzz targets
# link the libFuzzer driver (fuzz/CMakeLists.txt).
if(INET_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "INET_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()
