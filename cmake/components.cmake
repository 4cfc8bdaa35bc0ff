# One library per component: every src/*.cpp of the component folder is a module of it, its
# public headers live in include/<component>/, and every tests/*_test.cpp is one test program.

set(TANDREL_WARNINGS -Wall -Wextra)

# tandrel_component(NAME [DEPS targets...] [PRIVATE_DEPS targets...])
function(tandrel_component name)
  cmake_parse_arguments(arg "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # A component whose modules have not arrived yet is still a library others can name.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// no modules yet\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TANDREL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
  if(TANDREL_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    foreach(test ${tests})
      get_filename_component(stem ${test} NAME_WE)
      set(exe ${name}_${stem})
      add_executable(${exe} ${test})
      target_compile_options(${exe} PRIVATE ${TANDREL_WARNINGS})
      target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${exe} PRIVATE ${name} test-support ${arg_TEST_DEPS})
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 120 TEST_LIST ${exe}_TESTS
        PROPERTIES LABELS ${name} ENVIRONMENT "TANDREL_TEST=1")
      # Tests that run on the Vulkan device live in *_gpu_test.cpp and carry the label "gpu":
      # the test script runs them under the validation layer. A list of labels does not survive
      # the discovery's PROPERTIES, so a script included after the discovered tests adds it.
      if(stem MATCHES "_gpu_test$")
        set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
        file(WRITE ${label_script}
          "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${name};gpu\")\nendif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
      endif()
    endforeach()
  endif()
endfunction()

# A program of the toolchain: mimalloc is its process-wide allocator.
function(tandrel_program target output)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_compile_options(${target} PRIVATE ${TANDREL_WARNINGS})
  target_link_libraries(${target} PRIVATE ${arg_DEPS} tandrel-malloc)
endfunction()

# Linking the object of mimalloc (not the archive) makes it replace malloc and new process-wide.
add_library(tandrel-malloc INTERFACE)
if(TARGET mimalloc)
  target_link_libraries(tandrel-malloc INTERFACE "-Wl,--no-as-needed" mimalloc "-Wl,--as-needed")
elseif(TARGET mimalloc-static)
  target_link_libraries(tandrel-malloc INTERFACE mimalloc-static)
endif()
