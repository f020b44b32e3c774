# Warning set for the project's own targets: warnings are errors in our code. A packager whose
# compiler warns where ours does not may turn that off (-DQLX_WARNINGS_AS_ERRORS=OFF).
option(QLX_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's code as errors" ON)
add_library(qlx_warnings INTERFACE)
target_compile_options(qlx_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2)
if(QLX_WARNINGS_AS_ERRORS)
  target_compile_options(qlx_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qlx_warnings INTERFACE -Wno-maybe-uninitialized)
endif()

# Every target of ours links this: include root and warnings.
add_library(qlx_base INTERFACE)
target_include_directories(qlx_base INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(qlx_base INTERFACE qlx_warnings Threads::Threads)

set(QLX_SANITIZER "" CACHE STRING "address (with undefined) or thread")
if(QLX_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QLX_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# qlx_add_folder_library(<target> <folder> [PUBLIC_LIBS ...])
# A static library of <folder>/*.cpp (an interface library while the folder has no sources).
function(qlx_add_folder_library target folder)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC qlx_base ${ARG_PUBLIC_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE qlx_base ${ARG_PUBLIC_LIBS})
  endif()
endfunction()
