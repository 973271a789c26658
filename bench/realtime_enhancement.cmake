# `cmake --build <dir> --target bench-realtime-enhancement` (needs DISPLAY, e.g. under Xvfb): CPU per
# second of playback of each shader super-resolution preset against presets off.
add_executable(realtime_enhancement_bench ${CMAKE_CURRENT_LIST_DIR}/realtime_enhancement_bench.cpp)
target_link_libraries(realtime_enhancement_bench PRIVATE tarn_app Qt6::Test)
target_include_directories(realtime_enhancement_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
add_custom_target(bench-realtime-enhancement COMMAND realtime_enhancement_bench
    DEPENDS realtime_enhancement_bench USES_TERMINAL)
