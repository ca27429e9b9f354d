# Runs the atlas generator into the build folder and fails unless its output is
# byte for byte the committed atlas.
#   cmake -DGENERATOR=... -DOUTPUT=... -DCOMMITTED=... [-DEMULATOR=...] -P compare_atlas.cmake
# EMULATOR runs a cross-built generator (wine for the Windows build).
execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "atlas_gen failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not the generator's output ${OUTPUT}; "
                      "regenerate it with: atlas_gen ${COMMITTED}")
endif()
