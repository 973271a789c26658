# The update flow and the file association dialog through the real screen, under Xvfb; the whole
# update runs the real updater on a package the test zips.
find_package(LibArchive 3.3 REQUIRED)
tarn_add_test(tst_update_flow_screen SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_update_flow_screen.cpp
              LIBS tarn_app LibArchive::LibArchive GUI)
if(TARGET tarn-player-updater)
  add_dependencies(tst_update_flow_screen tarn-player-updater)
endif()
