# Reading and rewriting the largest corpus level: time, and heap bytes the read allocates.
add_executable(bsp_bench ${CMAKE_CURRENT_SOURCE_DIR}/bsp_bench.cpp)
target_link_libraries(bsp_bench PRIVATE mornet)
target_compile_options(bsp_bench PRIVATE ${TANDREL_WARNINGS})
target_compile_definitions(bsp_bench PRIVATE TANDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(bsp_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
