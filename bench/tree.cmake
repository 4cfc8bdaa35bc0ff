# Host partition benchmark: brush faces, the world tree and the two hull trees of a generated
# level of about 2500 brushes, at 1 and at N worker threads, with peak memory.
add_executable(tree_bench ${CMAKE_CURRENT_LIST_DIR}/tree_bench.cpp)
target_include_directories(tree_bench PRIVATE ${CMAKE_SOURCE_DIR}/test-support)
target_compile_options(tree_bench PRIVATE ${TANDREL_WARNINGS})
target_link_libraries(tree_bench PRIVATE tandrel-geometry TBB::tbb fmt::fmt tandrel-malloc)

# The same steps on a real map of the corpus (default: LibreQuake e1m3.map, 2499 brushes), from
# the compile front end's items: tree_map_bench [map] [threads] [runs]
if(TARGET quarrow)
  add_executable(tree_map_bench ${CMAKE_CURRENT_LIST_DIR}/tree_map_bench.cpp)
  target_compile_definitions(tree_map_bench PRIVATE TANDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_compile_options(tree_map_bench PRIVATE ${TANDREL_WARNINGS})
  target_link_libraries(tree_map_bench PRIVATE quarrow tandrel-geometry TBB::tbb fmt::fmt tandrel-malloc)
endif()
