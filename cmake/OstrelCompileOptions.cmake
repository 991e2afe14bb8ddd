# Compile options shared by every target of the project.
#
# Calibrated rasters are defined to the bit and carry SHA-256 digests, so the
# compiler must never fuse multiply-adds or relax IEEE semantics:
# -ffp-contract=off always, and never -ffast-math or -march=native.

add_compile_options(-ffp-contract=off)

if(OSTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings as errors for the project's own code.
function(ostrel_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Werror)
endfunction()

# GCC 12 reports std::string copies inlined from a precompiled libstdc++ as
# out of bounds or overflowing (known false positives that the same code read
# as text does not trigger); the sanitizer build checks the real accesses.
# The false positives are GCC's; Clang lacks the stringop warnings and refuses
# unknown ones under -Werror.
function(ostrel_precompiled_header_options target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# Most sources of the libraries parse the JSON library and the same standard
# headers; one precompiled header, made once with the libraries' own flags,
# serves them all.
function(ostrel_add_library_precompiled_header)
  add_library(ostrel_library_precompiled STATIC ${CMAKE_SOURCE_DIR}/cmake/precompiled_anchor.cpp)
  ostrel_target_warnings(ostrel_library_precompiled)
  ostrel_precompiled_header_options(ostrel_library_precompiled)
  target_link_libraries(ostrel_library_precompiled PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(ostrel_library_precompiled PRIVATE
    <nlohmann/json.hpp> <cstdint> <filesystem> <functional> <map> <memory> <optional> <span> <string>
    <string_view> <vector>)
endfunction()

# The include root of one library: a folder in the build tree that holds only
# the library's own folder, linked under its path from the top of the source
# tree. Headers are still named from the top ("studio/ports/x.h"), yet a target
# finds only the folders of itself and of the libraries it links, so an
# include across the layers fails to compile instead of waiting for the
# layer check.
function(ostrel_library_include_root target out)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# A static library of the project with its warnings and its own include root.
function(ostrel_add_library target)
  if(NOT TARGET ostrel_library_precompiled)
    ostrel_add_library_precompiled_header()
  endif()
  add_library(${target} STATIC ${ARGN})
  ostrel_target_warnings(${target})
  ostrel_library_include_root(${target} root)
  target_include_directories(${target} PUBLIC ${root} ${OSTREL_GENERATED_DIR})
  ostrel_precompiled_header_options(${target})
  target_precompile_headers(${target} REUSE_FROM ostrel_library_precompiled)
endfunction()
