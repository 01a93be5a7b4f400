# What keeps a clean build and every test within budget on a small machine.
#
# About twenty test programs each link the whole core. lld links one in a fifth of bfd's time, and
# split DWARF leaves the debug info in each object's .dwo instead of copying it into every program.
# GCC then adds GNU name tables to each object that made up half of a program; lld's --gdb-index
# folds them into one index. The fuzz tree keeps clang's own set-up.
if(NOT MONTARO_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld MONTARO_HAVE_LLD)
  if(MONTARO_HAVE_LLD)
    add_link_options(-fuse-ld=lld -Wl,--gdb-index)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<AND:$<CONFIG:RelWithDebInfo,Debug>,$<COMPILE_LANGUAGE:C,CXX>>:-gsplit-dwarf>)
  endif()
endif()

# The tests' own code and the stand-in service they (and `make run`) talk to: more than half of the
# compile time went to optimising and describing them for a debugger. -Og with line tables still
# gives a failing test its file and line; the code under test keeps the build's own flags. Test
# targets and the stand-in link this.
add_library(montaro_test_code INTERFACE)
target_compile_options(montaro_test_code INTERFACE
  $<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:CXX>>:-Og -g1>)
