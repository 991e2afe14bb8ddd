# Links with lld where it is installed: the project links many test programs,
# and lld links each of them in a half to a third of the default linker's time.
# Without lld (or with OSTREL_USE_LLD off) the compiler's default linker is used.

option(OSTREL_USE_LLD "Link with lld when it is installed" ON)

if(OSTREL_USE_LLD AND NOT DEFINED CMAKE_LINKER_TYPE)
  include(CheckLinkerFlag)
  find_program(OSTREL_LLD_PROGRAM NAMES ld.lld)
  if(OSTREL_LLD_PROGRAM)
    check_linker_flag(CXX -fuse-ld=lld OSTREL_LINKER_ACCEPTS_LLD)
  endif()
  if(OSTREL_LINKER_ACCEPTS_LLD)
    if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
      set(CMAKE_LINKER_TYPE LLD)
    else()
      add_link_options(-fuse-ld=lld)
    endif()
  else()
    message(STATUS "lld not found or not usable: linking with the default linker")
  endif()
endif()
