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

# A static library of the project with its warnings and public include root.
function(ostrel_add_library target)
  add_library(${target} STATIC ${ARGN})
  ostrel_target_warnings(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${OSTREL_GENERATED_DIR})
endfunction()
