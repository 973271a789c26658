# Shader super resolution, real-time interpolation and the telemetry overlays: property maps,
# the screen state's flows against a fake engine, and the shader copies.
tarn_add_test(tst_realtime_enhancement SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_realtime_enhancement.cpp LIBS tarn_app)
