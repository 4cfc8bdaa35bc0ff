# Decoding art from the corpus: texture sets, a level's own textures, sky images, alias models.
add_executable(art_bench ${CMAKE_CURRENT_SOURCE_DIR}/art_bench.cpp)
target_link_libraries(art_bench PRIVATE mornet targa)
target_compile_options(art_bench PRIVATE ${TANDREL_WARNINGS})
target_compile_definitions(art_bench PRIVATE TANDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(art_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
