# whisper.cpp and ggml for the speech worker, built by scripts/build-whisper once per version and
# patches into a cache outside the work tree and reused by every later build on this machine.
# The builds are steps of the build graph, so they overlap our own compiles instead of holding up
# the configure.
#
# Gives the interface targets whisper_cpu and (when the GPU build can be made here) whisper_vulkan,
# MONTARO_WHISPER_CLI (its command-line tool) and MONTARO_JFK_MP3 (the sample clip of its source).

option(MONTARO_TRANSCRIBE_GPU "Build montaro-transcribe against ggml's Vulkan back end" ON)

find_package(OpenMP REQUIRED)

set(montaro_build_whisper ${PROJECT_SOURCE_DIR}/scripts/build-whisper)
file(GLOB montaro_whisper_patches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/transcribe/third_party/*.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${montaro_build_whisper} ${PROJECT_SOURCE_DIR}/scripts/fetch-whisper ${montaro_whisper_patches})
# Each build runs on every core by itself; one at a time keeps the machine from thrashing.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS whisper_build=1)

execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-whisper
  OUTPUT_VARIABLE MONTARO_WHISPER_SOURCE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(MONTARO_JFK_MP3 ${MONTARO_WHISPER_SOURCE}/samples/jfk.mp3)

# A build step for one flavour and an interface target of its libraries. The step links the cached
# files into the build tree, so cleaning the build tree never deletes the shared cache; when the
# cache has the flavour it takes a moment, and a later build has nothing to do.
function(montaro_whisper_flavour flavour target)
  execute_process(COMMAND bash ${montaro_build_whisper} --where ${flavour}
    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(dir ${PROJECT_BINARY_DIR}/whisper/${flavour})
  set(names libwhisper.a libggml.a libggml-cpu.a)
  if(flavour STREQUAL "vulkan")
    list(APPEND names libggml-vulkan.a)
  endif()
  list(APPEND names libggml-base.a)
  list(TRANSFORM names PREPEND ${dir}/ OUTPUT_VARIABLE libs)
  set(made ${libs})
  if(flavour STREQUAL "cpu")
    list(APPEND made ${dir}/whisper-cli)
    set(MONTARO_WHISPER_CLI ${dir}/whisper-cli PARENT_SCOPE)
  endif()
  if(NOT EXISTS ${prefix}/.built)
    message(STATUS "whisper.cpp ${flavour} is built with the rest (the first build on this machine takes minutes)")
  endif()

  add_custom_command(OUTPUT ${dir}/.linked BYPRODUCTS ${made}
    COMMAND bash ${montaro_build_whisper} --link-into ${dir} ${flavour}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/.linked
    DEPENDS ${montaro_build_whisper} ${montaro_whisper_patches}
    JOB_POOL whisper_build
    COMMENT "whisper.cpp ${flavour} (built once per machine into ${prefix})"
    VERBATIM)
  add_custom_target(${target}_build DEPENDS ${dir}/.linked)

  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_build)
  target_include_directories(${target} SYSTEM INTERFACE ${prefix}/include)
  target_link_libraries(${target} INTERFACE ${libs} OpenMP::OpenMP_CXX Threads::Threads ${CMAKE_DL_LIBS})
  if(flavour STREQUAL "vulkan")
    target_link_libraries(${target} INTERFACE Vulkan::Vulkan)
  endif()
endfunction()

# The GPU build's failures that show before it starts: no Vulkan loader, headers, shader compiler
# or SPIR-V headers. Sets <result> to what is missing, or leaves it empty.
function(montaro_vulkan_missing result)
  set(missing)
  find_package(Vulkan QUIET OPTIONAL_COMPONENTS glslc)
  find_package(SPIRV-Headers CONFIG QUIET)
  if(NOT Vulkan_FOUND)
    list(APPEND missing "the Vulkan headers and loader (libvulkan-dev)")
  endif()
  if(NOT Vulkan_glslc_FOUND)
    list(APPEND missing "glslc")
  else()
    set(probe ${PROJECT_BINARY_DIR}/whisper/probe.comp)
    file(WRITE ${probe} "#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n")
    execute_process(COMMAND ${Vulkan_GLSLC_EXECUTABLE} -fshader-stage=compute --target-env=vulkan1.2
      ${probe} -o ${PROJECT_BINARY_DIR}/whisper/probe.spv RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed)
      list(APPEND missing "a working glslc")
    endif()
  endif()
  if(NOT SPIRV-Headers_FOUND)
    list(APPEND missing "the SPIR-V headers (spirv-headers)")
  endif()
  list(JOIN missing ", " missing)
  set(${result} "${missing}" PARENT_SCOPE)
endfunction()

# The CPU flavour goes first: its failure is fatal, and the GPU flavour's compiler cache hits on the
# parts the two share.
montaro_whisper_flavour(cpu whisper_cpu)
if(MONTARO_TRANSCRIBE_GPU)
  montaro_vulkan_missing(vulkan_missing)
  if(vulkan_missing)
    message(WARNING "whisper.cpp's Vulkan build needs ${vulkan_missing}: montaro-transcribe is left out")
  else()
    montaro_whisper_flavour(vulkan whisper_vulkan)
  endif()
endif()
