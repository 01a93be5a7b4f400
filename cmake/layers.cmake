# One static library per layer. Each library gets an include root of its own, holding links to
# just its own headers; a library sees the roots of the libraries it links, so including a header
# of a higher layer fails to compile.
#
# montaro_layer(<target> FILES <patterns relative to the source root>... [EXCLUDE <regex>...]
#               [DEPS <public libraries>...] [PRIVATE_DEPS <libraries>...])
# Patterns are globbed without recursion; `_test.cpp` files never join a library, and a file that
# a layer declared earlier already took joins no other.
function(montaro_layer target)
  cmake_parse_arguments(L "" "" "FILES;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  set(files)
  foreach(pattern IN LISTS L_FILES)
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${pattern})
    list(APPEND files ${found})
  endforeach()
  list(FILTER files EXCLUDE REGEX "_test\\.cpp$")
  foreach(regex IN LISTS L_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${regex}")
  endforeach()
  get_property(taken GLOBAL PROPERTY MONTARO_LAYER_FILES)
  if(taken)
    list(REMOVE_ITEM files ${taken})
  endif()
  set_property(GLOBAL APPEND PROPERTY MONTARO_LAYER_FILES ${files})
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(headers ${files})
  list(FILTER headers INCLUDE REGEX "\\.(hpp|h)$")

  # Made afresh at each configure, so a header that moved to another layer leaves no stale link.
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS headers)
    get_filename_component(dir ${root}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${root})

  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC montaro_warnings ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
    montaro_library_batches(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE montaro_warnings ${L_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY MONTARO_LAYERS ${target})
endfunction()
