# Compiles the user-interface document as it stood flat at REVISION (git show) and compares it with the
# compiled document of this build: they must be the same to the byte, so that splitting the source into
# parts and patterns changed nothing the product loads. When they differ, the difference of the flat
# text and this build's expanded source shows where.
#   cmake -DGIT=... -DREPO=... -DREVISION=... -DQELDOC=... -DCOMPILED=... -DEXPANDED=... -DWORK=...
#         -P SameCompiledDocument.cmake
file(MAKE_DIRECTORY "${WORK}")
set(flat "${WORK}/UserInterface.xml")
execute_process(COMMAND "${GIT}" -C "${REPO}" show "${REVISION}:Product/UserInterface.xml"
  OUTPUT_FILE "${flat}" RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read Product/UserInterface.xml at ${REVISION}: ${error}")
endif()
execute_process(COMMAND "${QELDOC}" compile "${flat}" -o "${WORK}/UserInterface.xml.bin"
  RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the flat document of ${REVISION} does not compile: ${error}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/UserInterface.xml.bin" "${COMPILED}"
  RESULT_VARIABLE compiled_differs)
if(compiled_differs)
  execute_process(COMMAND diff -u "${flat}" "${EXPANDED}" OUTPUT_VARIABLE difference)
  string(SUBSTRING "${difference}" 0 4000 difference)
  message(FATAL_ERROR "the compiled document differs from the one the flat source of ${REVISION} compiles "
                      "to; first differences of the flat and the expanded source:\n${difference}")
endif()
message(STATUS "the compiled document is the one the flat source of ${REVISION} compiles to")
