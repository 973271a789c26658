# upscaler_bench: speed of tarn-upscaler at 320x180 and 640x360 input against the measured peak.
# Run it with the target bench-upscaler (needs TARN_MODEL_DIR and ffmpeg).
if(TARGET tarn-upscaler)
  add_executable(upscaler_bench upscaler_bench.cpp upscaler_peak.cpp upscaler_peak.h)
  target_link_libraries(upscaler_bench PRIVATE Qt6::Core Threads::Threads)
  target_compile_definitions(upscaler_bench PRIVATE TARN_UPSCALER_PATH="$<TARGET_FILE:tarn-upscaler>")
  if(NOT MSVC)
    target_compile_options(upscaler_bench PRIVATE -O2)
  endif()
  add_dependencies(upscaler_bench tarn-upscaler)
  add_custom_target(bench-upscaler COMMAND upscaler_bench DEPENDS upscaler_bench tarn-upscaler USES_TERMINAL)
endif()
