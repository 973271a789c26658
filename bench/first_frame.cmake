# `cmake --build <dir> --target bench_first_frame`: tarn-player against mpv (first frame, CPU).
add_custom_target(bench_first_frame
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/first_frame.sh $<TARGET_FILE:tarn_player>
    DEPENDS tarn_player
    USES_TERMINAL
    COMMENT "tarn-player against mpv: time to the first video frame and CPU per second of playback")
