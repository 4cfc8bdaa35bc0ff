# Run-time GLSL compilation. Debian's shaderc archives are not self-contained: they need the
# static glslang and SPIRV-Tools libraries in one link group.
add_library(tandrel-shaderc INTERFACE)
if(WIN32)
  find_library(SHADERC_LIB NAMES shaderc_combined REQUIRED)
  target_link_libraries(tandrel-shaderc INTERFACE ${SHADERC_LIB})
else()
  target_link_libraries(tandrel-shaderc INTERFACE
    shaderc_combined
    "-Wl,--start-group" glslang MachineIndependent GenericCodeGen OSDependent OGLCompiler HLSL SPIRV
    SPIRV-Tools-opt SPIRV-Tools "-Wl,--end-group" Threads::Threads)
endif()
