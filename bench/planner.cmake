# The GPU split planner on a generated hall of rooms: the six partition timings, the planned
# tree build, and peak memory.
add_executable(planner_bench ${CMAKE_CURRENT_SOURCE_DIR}/planner_bench.cpp)
target_link_libraries(planner_bench PRIVATE tandrel-geometry tandrel-malloc)
target_include_directories(planner_bench PRIVATE ${CMAKE_SOURCE_DIR}/test-support)
target_compile_options(planner_bench PRIVATE ${TANDREL_WARNINGS})
set_target_properties(planner_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
if(WIN32)
  target_link_libraries(planner_bench PRIVATE psapi)
endif()
