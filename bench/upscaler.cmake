# upscaler_bench: speed of tarn-upscaler at 320x180 and 640x360 input against the measured peak.
# Run it with the target bench-upscaler (needs TARN_MODEL_DIR and ffmpeg).
if(TARGET tarn-upscaler)
  add_executable(upscaler_bench upscaler_bench.cpp upscaler_peak.cpp upscaler_peak.h
                 ${CMAKE_SOURCE_DIR}/src/tools/upscaler/usable_cores.cpp)
  target_link_libraries(upscaler_bench PRIVATE Qt6::Core Threads::Threads)
  target_include_directories(upscaler_bench PRIVATE ${CMAKE_SOURCE_DIR}/src/tools/upscaler)
  target_compile_definitions(upscaler_bench PRIVATE TARN_UPSCALER_PATH="$<TARGET_FILE:tarn-upscaler>")
  if(NOT MSVC)
    target_compile_options(upscaler_bench PRIVATE -O2)
  endif()
  add_dependencies(upscaler_bench tarn-upscaler)
  add_custom_target(bench-upscaler COMMAND upscaler_bench DEPENDS upscaler_bench tarn-upscaler USES_TERMINAL)
endif()

# upscaler_onednn_bench: the network on our kernels against oneDNN (libdnnl-dev), in process.
# Found by hand: Debian's dnnl package configuration also demands the OpenCL headers.
find_path(TARN_DNNL_INCLUDE oneapi/dnnl/dnnl.hpp)
find_library(TARN_DNNL_LIBRARY dnnl)
if(TARGET tarn_upscaler_core AND TARN_DNNL_INCLUDE AND TARN_DNNL_LIBRARY)
  add_executable(upscaler_onednn_bench upscaler_onednn_bench.cpp)
  target_include_directories(upscaler_onednn_bench PRIVATE ${TARN_DNNL_INCLUDE})
  target_link_libraries(upscaler_onednn_bench PRIVATE tarn_upscaler_core ${TARN_DNNL_LIBRARY})
  if(NOT MSVC)
    target_compile_options(upscaler_onednn_bench PRIVATE -O2)
  endif()
elseif(TARGET tarn_upscaler_core)
  message(STATUS "oneDNN (libdnnl-dev) not found: upscaler_onednn_bench is not built")
endif()
