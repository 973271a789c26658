# MpvEngine against real libmpv, and the video item's rendering under X (Xvfb in the test command).
# The engine's sources are compiled in directly, so these tests depend on nothing else of the app.
set(TARN_ENGINE_DIR ${CMAKE_SOURCE_DIR}/src/app/engine)
set(TARN_ENGINE_TEST_SOURCES
    ${TARN_ENGINE_DIR}/media_engine.h ${TARN_ENGINE_DIR}/media_engine.cpp ${TARN_ENGINE_DIR}/mpv_core.h
    ${TARN_ENGINE_DIR}/mpv_engine.h ${TARN_ENGINE_DIR}/mpv_engine.cpp ${TARN_ENGINE_DIR}/mpv_properties.h)
tarn_add_test(tst_mpv_engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mpv_engine.cpp ${TARN_ENGINE_TEST_SOURCES}
    LIBS tarn_core PkgConfig::MPV)
tarn_add_test(tst_mpv_video_item
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mpv_video_item.cpp ${TARN_ENGINE_TEST_SOURCES}
            ${TARN_ENGINE_DIR}/mpv_video_item.h ${TARN_ENGINE_DIR}/mpv_video_item.cpp
    LIBS tarn_core PkgConfig::MPV Qt6::Quick Qt6::Qml
    GUI)
# One contract for every MediaEngine: MpvEngine on real libmpv and the screen tests' double.
tarn_add_test(tst_engine_contract
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_engine_contract.cpp ${TARN_ENGINE_TEST_SOURCES}
    LIBS tarn_core PkgConfig::MPV)
