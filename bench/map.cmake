# Parsing the largest corpus map: time and peak memory.
add_executable(map_bench ${CMAKE_CURRENT_SOURCE_DIR}/map_bench.cpp)
target_link_libraries(map_bench PRIVATE mornet)
target_compile_options(map_bench PRIVATE ${TANDREL_WARNINGS})
target_compile_definitions(map_bench PRIVATE TANDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(map_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
if(WIN32)
  target_link_libraries(map_bench PRIVATE psapi)
endif()
