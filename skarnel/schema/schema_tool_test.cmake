# Pipes schemas through skarnel-schema-tool: a full schema comes back byte for byte; a schema that
# names one field twice is refused with its error text and a non-zero exit code.
execute_process(COMMAND ${TOOL} INPUT_FILE ${DIR}/schema_all.json OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ ${DIR}/schema_all.json want)
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "round trip differs (exit ${rc}):\n${out}")
endif()
execute_process(COMMAND ${TOOL} INPUT_FILE ${DIR}/schema_duplicate.json OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT err STREQUAL "Field already exists in schema a\n" OR NOT out STREQUAL "")
  message(FATAL_ERROR "duplicate field name not refused (exit ${rc}): ${err}")
endif()
