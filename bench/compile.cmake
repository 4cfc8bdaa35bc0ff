# Whole compiles of the corpus maps: wall time per phase, peak memory, Mesa shader cache state.
add_executable(compile_bench ${CMAKE_CURRENT_SOURCE_DIR}/compile_bench.cpp)
target_link_libraries(compile_bench PRIVATE quarrow)
target_compile_options(compile_bench PRIVATE ${TANDREL_WARNINGS})
target_compile_definitions(compile_bench PRIVATE TANDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(compile_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
if(WIN32)
  target_link_libraries(compile_bench PRIVATE psapi)
endif()
