# The real tarn-player in a session of its own: command line, MPRIS, handing files to the running
# player, a playback engine that cannot start (preloaded shim).
if(TARGET Qt6::DBus)
  tarn_add_test(tst_desktop_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_desktop_session.cpp
      LIBS tarn_core Qt6::DBus GUI)
  add_dependencies(tst_desktop_session tarn_player)
  if(UNIX)
    add_library(tarn_mpv_refusing_shim SHARED ${CMAKE_SOURCE_DIR}/tests/support/mpv_refusing_shim.cpp)
    set_target_properties(tarn_mpv_refusing_shim PROPERTIES AUTOMOC OFF)
    add_dependencies(tst_desktop_session tarn_mpv_refusing_shim)
    target_compile_definitions(tst_desktop_session PRIVATE
        TARN_MPV_REFUSING_SHIM="$<TARGET_FILE:tarn_mpv_refusing_shim>")
  endif()
endif()
