# cmake -DHOST=pcxhost -DMODULE=libpcxfilter.so.0 -DCORPUS=corpus -DCOPY=dir/copy.pcx
#       [-DEMULATOR=wine] -P run_host.cmake   (or include()d with those set)
# Runs the C host example on a DCX file of three pages from another writer
# and on its saved copy of page 1, and checks the report: each page's
# shape, and the same pixels loaded from the file and from the copy.
# Without the sample files the run is left out, in one line saying where to
# put them; under CI=true that is a failure.
if(NOT IS_DIRECTORY "${CORPUS}")
  set(missing "no sample files at ${CORPUS}: put the corpus there or configure with -DPCX_CORPUS_DIR=<folder>")
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${missing} (CI=true: required)")
  endif()
  message(STATUS "skipped the host run: ${missing}")
  return()
endif()
set(sample ${CORPUS}/onyx_image/multipage.dcx)
get_filename_component(copy_name ${COPY} NAME)
execute_process(COMMAND ${EMULATOR} ${HOST} ${MODULE} ${sample} ${COPY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE errors)
string(REPLACE "\r" "" report "${report}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${HOST} ${MODULE} ${sample} ${COPY} failed (${rc}):\n${report}${errors}")
endif()
set(shape "128 x 128 pixels, 24 bits per pixel, 0 x 0 dpi")
set(expected "^multipage.dcx page 1 of 3: ${shape}\n"
             "multipage.dcx page 2 of 3: ${shape}\n"
             "multipage.dcx page 3 of 3: ${shape}\n"
             "multipage.dcx page 1 loaded: sum ([0-9a-f]+)\n"
             "${copy_name} page 1 of 1: ${shape}\n"
             "${copy_name} page 1 loaded: sum ([0-9a-f]+)\n$")
string(CONCAT expected ${expected})
if(NOT report MATCHES "${expected}")
  message(FATAL_ERROR "unexpected report of ${HOST}:\n${report}${errors}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
  message(FATAL_ERROR "the copy's pixels differ (sum ${CMAKE_MATCH_2}, "
                      "the file's ${CMAKE_MATCH_1}):\n${report}")
endif()
message(STATUS "ok: ${HOST} with ${MODULE}: three pages reported, page 1 copied unchanged")
