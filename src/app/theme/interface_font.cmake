# The interface font: the glyphs of the player's own texts, cut at build time from the system's
# Noto Sans CJK SC (fonts-noto-cjk) with fontTools and built into tarn_app (see interface_font.h).
# Needs TARN_INTERFACE_TEXT_SOURCES: the files whose texts the interface shows.

# Debian's python3 has fontTools (python3-fonttools); a python3 found earlier on PATH may not.
find_program(TARN_FONT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TARN_FONT_PYTHON)
  find_program(TARN_FONT_PYTHON NAMES python3 REQUIRED)
endif()
execute_process(COMMAND "${TARN_FONT_PYTHON}" -c "import fontTools" RESULT_VARIABLE tarn_fonttools_missing
                OUTPUT_QUIET ERROR_QUIET)
if(tarn_fonttools_missing)
  message(FATAL_ERROR "${TARN_FONT_PYTHON} lacks fontTools (Debian: apt-get install python3-fonttools)")
endif()
find_program(TARN_FC_MATCH fc-match REQUIRED)

set(tarn_interface_family "Tarn Interface Sans")
set(TARN_INTERFACE_FONT_FILES "")
foreach(style Regular Bold)
  execute_process(COMMAND "${TARN_FC_MATCH}" -f "%{family[0]}\n%{file}\n%{index}" "Noto Sans CJK SC:style=${style}"
                  OUTPUT_VARIABLE tarn_match RESULT_VARIABLE tarn_match_failed)
  string(REPLACE "\n" ";" tarn_match "${tarn_match}")
  list(LENGTH tarn_match tarn_match_length)
  if(tarn_match_failed OR NOT tarn_match_length EQUAL 3)
    message(FATAL_ERROR "fc-match failed for Noto Sans CJK SC ${style}")
  endif()
  list(GET tarn_match 0 tarn_source_family)
  list(GET tarn_match 1 tarn_source_file)
  list(GET tarn_match 2 tarn_source_index)
  # fc-match answers with its nearest font when the family is missing; only the real one will do.
  if(NOT tarn_source_family STREQUAL "Noto Sans CJK SC")
    message(FATAL_ERROR "Noto Sans CJK SC ${style} is not installed (Debian: apt-get install fonts-noto-cjk)")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/fonts/TarnInterfaceSans-${style}.otf")
  add_custom_command(
      OUTPUT "${output}"
      COMMAND "${TARN_FONT_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/interface_font_subset.py"
              --font "${tarn_source_file}" --index "${tarn_source_index}"
              --family "${tarn_interface_family}" --style "${style}" --output "${output}"
              ${TARN_INTERFACE_TEXT_SOURCES}
      DEPENDS "${CMAKE_CURRENT_LIST_DIR}/interface_font_subset.py" "${tarn_source_file}" ${TARN_INTERFACE_TEXT_SOURCES}
      COMMENT "Cutting the interface font (${style}) from ${tarn_source_file}"
      VERBATIM)
  set_source_files_properties("${output}" PROPERTIES QT_RESOURCE_ALIAS "fonts/TarnInterfaceSans-${style}.otf")
  list(APPEND TARN_INTERFACE_FONT_FILES "${output}")
endforeach()

# The font keeps its licence (SIL Open Font License 1.1), installed with the documentation.
if(EXISTS /usr/share/doc/fonts-noto-cjk/copyright)
  install(FILES /usr/share/doc/fonts-noto-cjk/copyright DESTINATION "${TARN_INSTALL_DOCDIR}/fonts"
          RENAME NotoSansCJK-copyright)
endif()
