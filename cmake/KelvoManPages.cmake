# Section 1 manual pages of the tools, made at build time by help2man from each tool's --help
# and --version, so that the page never says other than the tool itself. They are written
# to build/man/ (the page and its gzipped copy, as Debian installs them) and installed into
# share/man/man1. Included from KelvoPackaging.cmake; also run as a script
# (cmake -DTOOL=... -DNAME=... -DVERSION=... -DOUTPUT=... -P KelvoManPages.cmake) for one page.

if(CMAKE_SCRIPT_MODE_FILE)
  # A tool without --version still gets a page, with the project's version.
  execute_process(COMMAND ${TOOL} --version RESULT_VARIABLE version_result
    OUTPUT_QUIET ERROR_QUIET)
  set(version_option)
  if(NOT version_result EQUAL 0)
    set(version_option --version-string=${VERSION})
  endif()
  execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --name=${NAME} ${version_option}
      --output=${OUTPUT} ${TOOL}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${TOOL}")
  endif()
  # -n: no name or time stamp in the archive, so the same page gives the same bytes.
  execute_process(COMMAND gzip -9 -n -f -k ${OUTPUT} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${OUTPUT}")
  endif()
  return()
endif()

# The pages run the tools, so a cross build has none.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(KELVO_HELP2MAN help2man)
if(NOT KELVO_HELP2MAN)
  message(STATUS "help2man not found: no manual pages (scripts/setup.sh installs it)")
  return()
endif()

# The NAME line of each page: what the tool is for.
set(KELVO_MAN_NAME_kelvo-decode "decode MPEG Layer III and Kelvo files to WAV or raw PCM")
set(KELVO_MAN_NAME_kelvo-play "play a file through the in_kelvo plug-in module into a WAV file")
set(KELVO_MAN_NAME_kelvo-mux "write Kelvo streams from a script of enhancement frames")
set(KELVO_MAN_NAME_kelvo-bench "measure how fast the library decodes and opens files")
set(KELVO_MAN_NAME_kelvo-encode "encode a WAV, AIFF or FLAC file to a Kelvo stream")

set(KELVO_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(pages)
foreach(tool kelvo-decode kelvo-play kelvo-mux kelvo-bench kelvo-encode)
  if(NOT TARGET ${tool})
    continue()
  endif()
  set(page ${KELVO_MAN_DIR}/${tool}.1)
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVO_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${KELVO_HELP2MAN} -DTOOL=$<TARGET_FILE:${tool}>
      "-DNAME=${KELVO_MAN_NAME_${tool}}" -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page}
      -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${tool} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Manual page ${tool}.1"
    VERBATIM)
  list(APPEND pages ${page}.gz)
endforeach()
add_custom_target(kelvo_man_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
