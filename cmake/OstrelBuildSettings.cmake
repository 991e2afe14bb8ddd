# Build settings: cache variables turned into one generated header,
# <ostrel_build_settings.h>. The defaults are the development values.

set(OSTREL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

set(OSTREL_EDITION_IDENTIFIER "org.ostrel.studio.development" CACHE STRING
  "Bundle identifier of the experimental edition")
set(OSTREL_PARENT_REQUIREMENT "owner-root-or-user;no-group-other-write;no-symlink" CACHE STRING
  "Requirement the receiver's parent executable must satisfy")

configure_file(${CMAKE_SOURCE_DIR}/cmake/ostrel_build_settings.h.in
  ${OSTREL_GENERATED_DIR}/ostrel_build_settings.h @ONLY)
