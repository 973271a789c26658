tarn_add_test(tst_thumbnail_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_thumbnail_service.cpp
              LIBS tarn_core Qt6::Gui)
tarn_add_test(tst_ai_super_resolution_service
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ai_super_resolution_service.cpp LIBS tarn_core)
tarn_add_test(tst_experimental_interpolation_service
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_experimental_interpolation_service.cpp LIBS tarn_core)
# The player's AI upscaling end to end: real upscaler and model, real ffmpeg, libmpv under Xvfb.
if(TARGET tarn-upscaler)
  tarn_add_test(tst_ai_upscale_end_to_end
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ai_upscale_end_to_end.cpp LIBS tarn_app GUI)
  add_dependencies(tst_ai_upscale_end_to_end tarn-upscaler)
endif()
# What both offline jobs do alike, as one table over the two services.
tarn_add_test(tst_offline_job_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_offline_job_service.cpp LIBS tarn_core)
