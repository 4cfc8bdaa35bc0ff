# The compile's front end and assembly over a corpus map: time per step.
add_executable(assemble_bench ${CMAKE_CURRENT_SOURCE_DIR}/assemble_bench.cpp)
target_link_libraries(assemble_bench PRIVATE quarrow)
target_compile_options(assemble_bench PRIVATE ${TANDREL_WARNINGS})
target_compile_definitions(assemble_bench PRIVATE TANDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(assemble_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
