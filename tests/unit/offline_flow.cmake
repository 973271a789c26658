# Seek previews, AI super resolution and experimental interpolation as the screen state drives
# them: a fake engine, real ffmpeg on a generated clip, and upscaler scripts the test writes.
tarn_add_test(tst_offline_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_offline_flow.cpp LIBS tarn_app)
