# Shader super resolution and interpolation through the screen state on real libmpv, with mpv's
# own GPU output (OpenGL) on the X server of the test command.
tarn_add_test(tst_realtime_enhancement_mpv SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_realtime_enhancement_mpv.cpp
              LIBS tarn_app GUI)
# The same presets through the application's video item (libmpv's render API in a Qt Quick window).
tarn_add_test(tst_realtime_enhancement_render
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_realtime_enhancement_render.cpp LIBS tarn_app GUI)
