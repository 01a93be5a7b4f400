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
    # The optimised build with debug info keeps line tables and function names (a backtrace, a
    # failing line) but not the description of every local and type: that description was about
    # a third of the libraries' compile time. MONTARO_FULL_DEBUG_INFO=ON brings it back.
    option(MONTARO_FULL_DEBUG_INFO "Full debug info in the RelWithDebInfo build" OFF)
    if(NOT MONTARO_FULL_DEBUG_INFO)
      add_compile_options($<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:-g1>)
    endif()
  endif()
endif()

# The tests' own code and the stand-in service they (and `make run`) talk to: more than half of the
# compile time went to optimising and describing them for a debugger. -Og with line tables still
# gives a failing test its file and line; the code under test keeps the build's own flags. Test
# targets and the stand-in link this.
add_library(montaro_test_code INTERFACE)
target_compile_options(montaro_test_code INTERFACE
  $<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:CXX>>:-Og -g1>)

# Each test file read gtest and the headers of the code it tests all over again: most of a test
# file's compile time. The test programs compile their files in batches of a few, one translation
# unit a batch, so the shared headers are read once a batch; small batches keep the longest one
# short on two cores. The files keep their helpers apart by name (shared ones are in tests/support).
set(MONTARO_TEST_BATCH_SIZE 16 CACHE STRING "Test files compiled together in one unit (0: one batch)")
option(MONTARO_TEST_BATCHES "Compile the test programs' files in batches" ON)
function(montaro_test_batches target)
  if(MONTARO_TEST_BATCHES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${MONTARO_TEST_BATCH_SIZE})
    # GCC takes a batched file for a header, and warns of a file's own types inside the templates
    # it instantiates: a warning for headers read by many units, which these files are not.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# The libraries likewise: each file read Asio, fmt and the layers below it again, nearly half of a
# library's compile time. Batches of sixteen; a file's own helpers have names no other file of its
# library uses. A change to one file builds its batch again, so a developer can switch this off;
# the fuzz tree keeps a unit a file for its low layers.
option(MONTARO_LIBRARY_BATCHES "Compile the libraries' files in batches" ON)
function(montaro_library_batches target)
  if(MONTARO_LIBRARY_BATCHES AND NOT MONTARO_FUZZ)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
