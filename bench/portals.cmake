# Portals, outside fill, solid prune, visibility tree and edge stitching on a generated level.
add_executable(portals_bench ${CMAKE_CURRENT_SOURCE_DIR}/portals_bench.cpp)
target_link_libraries(portals_bench PRIVATE tandrel-geometry quarrow)
target_compile_options(portals_bench PRIVATE ${TANDREL_WARNINGS})
set_target_properties(portals_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_include_directories(portals_bench PRIVATE ${CMAKE_SOURCE_DIR}/test-support)
