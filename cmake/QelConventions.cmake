# qel_add_conventions_check()
# Registers the CTest "conventions" (label core): Tools/check-conventions.py reads the sources of
# Sources, Include, Product, Tools and Tests and holds them to the house rules a script can see
# (attribute names as constants, <cstdint> types, QEL_TRY, header notes, descriptive traces, the code
# names of README.md's travel maps found in the sources); its
# exemptions are the list ALLOWED in the script. "conventions_check_tests" tests the script itself.
function(qel_add_conventions_check)
  # The system's interpreter first: it starts faster than a version manager's wrapper.
  find_program(QEL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(QEL_PYTHON3 python3 REQUIRED)
  add_test(NAME conventions
    COMMAND "${QEL_PYTHON3}" "${PROJECT_SOURCE_DIR}/Tools/check-conventions.py" "${PROJECT_SOURCE_DIR}")
  set_tests_properties(conventions PROPERTIES LABELS core)
  add_test(NAME conventions_check_tests
    COMMAND "${QEL_PYTHON3}" "${PROJECT_SOURCE_DIR}/Tests/Tools/check_conventions_test.py")
  set_tests_properties(conventions_check_tests PROPERTIES LABELS core)
endfunction()
