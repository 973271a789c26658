# The whole AI upscaling job on generated clips (run by hand; needs TARN_MODEL_DIR and ffmpeg).
if(TARGET tarn-upscaler)
  add_executable(offline_job_bench ${CMAKE_CURRENT_LIST_DIR}/offline_job_bench.cpp)
  target_link_libraries(offline_job_bench PRIVATE tarn_core)
  add_dependencies(offline_job_bench tarn-upscaler)
endif()
