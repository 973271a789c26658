# The screen-saver inhibit against a private session bus (dbus-daemon started by the test).
if(UNIX)
  tarn_add_test(tst_display_sleep_inhibitor
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_display_sleep_inhibitor.cpp
              ${CMAKE_SOURCE_DIR}/src/app/platform/display_sleep_inhibitor.h
              ${CMAKE_SOURCE_DIR}/src/app/platform/display_sleep_inhibitor.cpp
              ${CMAKE_SOURCE_DIR}/src/app/platform/display_sleep_inhibitor_linux.cpp
      LIBS tarn_core Qt6::DBus)
endif()
# The real platform's file dialogs (tarn-file-chooser) under X, driven with xdotool.
tarn_add_test(tst_qt_platform_dialogs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_qt_platform_dialogs.cpp
              LIBS tarn_app GUI)
add_dependencies(tst_qt_platform_dialogs tarn-file-chooser)
# The keyboard is one per X server: other windows coming up meanwhile would take it.
set_tests_properties(tst_qt_platform_dialogs PROPERTIES RUN_SERIAL TRUE)
