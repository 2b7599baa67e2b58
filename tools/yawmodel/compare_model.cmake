# Runs the model generator (through EMULATOR in a cross build) and fails unless its output equals
# the committed model byte for byte.
execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${OUTPUT} --quiet RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "yawmodel_gen failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  file(SIZE ${OUTPUT} out_size)
  file(SIZE ${EXPECTED} expected_size)
  message(FATAL_ERROR "generated model (${out_size} bytes) differs from ${EXPECTED} (${expected_size} bytes)")
endif()
message(STATUS "model reproduced byte for byte")
