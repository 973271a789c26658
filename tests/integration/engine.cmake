# MpvEngine against real libmpv, and the video item's rendering under X (Xvfb in the test command).
# They link the engine library (tarn_engine), so they depend on nothing else of the app.
set(TARN_VIDEO_DIR ${CMAKE_SOURCE_DIR}/src/app/video)
set(TARN_PLATFORM_DIR ${CMAKE_SOURCE_DIR}/src/app/platform)
# Sources a test compiles beside the engine library (none today).
set(TARN_ENGINE_TEST_SOURCES)
tarn_add_test(tst_mpv_engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mpv_engine.cpp ${TARN_ENGINE_TEST_SOURCES}
    LIBS tarn_engine)
tarn_add_test(tst_mpv_video_item
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mpv_video_item.cpp ${TARN_ENGINE_TEST_SOURCES}
            ${TARN_VIDEO_DIR}/mpv_video_item.h ${TARN_VIDEO_DIR}/mpv_video_item.cpp
            ${TARN_VIDEO_DIR}/early_video_output.h ${TARN_VIDEO_DIR}/early_video_output.cpp
            ${TARN_VIDEO_DIR}/gl_driver_preload.h ${TARN_VIDEO_DIR}/gl_driver_preload.cpp
            ${TARN_VIDEO_DIR}/mpv_render_context.h ${TARN_VIDEO_DIR}/mpv_render_context.cpp
            ${TARN_VIDEO_DIR}/stage_buffer.h ${TARN_VIDEO_DIR}/stage_buffer.cpp
            ${TARN_PLATFORM_DIR}/start_up_memory.h ${TARN_PLATFORM_DIR}/start_up_memory.cpp
            ${TARN_PLATFORM_DIR}/heap_release.h ${TARN_PLATFORM_DIR}/heap_release.cpp
            ${TARN_PLATFORM_DIR}/loader_tables_release.h ${TARN_PLATFORM_DIR}/loader_tables_release.cpp
    LIBS tarn_engine Qt6::Quick Qt6::Qml
    GUI)
# The item again with a render thread of its own, which QSG_RENDER_LOOP=threaded selects.
add_test(NAME tst_mpv_video_item_render_thread
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:tst_mpv_video_item>)
set_tests_properties(tst_mpv_video_item_render_thread PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QSG_RENDER_LOOP=threaded;QSG_NO_DEPTH_BUFFER=1" TIMEOUT 600)
# One contract for every MediaEngine: MpvEngine on real libmpv and the screen tests' double.
tarn_add_test(tst_engine_contract
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_engine_contract.cpp ${TARN_ENGINE_TEST_SOURCES}
    LIBS tarn_engine)
