# qel_add_layer_check(<table variable>)
# Writes what the layer check needs to know about this configuration to <build>/layers.txt, one fact
# a line: the declared table ("layer"), every library target with its folder ("target"), what each
# one links ("link"), its source files ("source") and the folders it hands out as include paths
# ("include"). Then registers the CTest "layers" (label core), which runs Tools/check-layers.py on it,
# and "layers_map", which checks the tool's map of files to libraries on two of them.
# Call once, at the end of the top-level CMakeLists.txt, after every library exists.
#
# qel_add_whole_framework(<target> <table variable>)
# Makes the interface library <target>, declared by its own line in the table: whatever links it gets
# every static library declared above that line linked whole ($<LINK_LIBRARY:WHOLE_ARCHIVE,...>) and
# the object files of every object library declared there, so object files that nothing names
# (creator tables, load-time initialisers) stay in. The libraries also
# link each other without the feature; CMake refuses a library linked both ways in one link, so every
# target that links <target> gets the override that links them whole there too. Call at the end of
# the top-level CMakeLists.txt, after every target exists.
# Appends the targets of <dir> and of its subfolders whose type matches <types> (a regular expression)
# to <out>.
function(_qel_collect_targets dir types out)
  set(found ${${out}})
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "${types}")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qel_collect_targets("${sub}" "${types}" found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(qel_add_whole_framework target table_var)
  set(members "")
  set(objects "")
  set(found OFF)
  foreach(entry IN LISTS ${table_var})
    string(REGEX REPLACE ":.*" "" name "${entry}")
    string(STRIP "${name}" name)
    if(name STREQUAL target)
      set(found ON)
      break()
    endif()
    if(TARGET ${name})
      get_target_property(type ${name} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND members ${name})
      elseif(type STREQUAL "OBJECT_LIBRARY")
        list(APPEND objects "$<TARGET_OBJECTS:${name}>")
      endif()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "qel_add_whole_framework: ${target} has no line in ${table_var}")
  endif()
  list(JOIN members "," items)
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${items}>")
  # Object libraries come in as object files, which a link always takes whole.
  target_sources(${target} INTERFACE ${objects})

  set(users "")
  _qel_collect_targets("${PROJECT_SOURCE_DIR}" "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" users)
  foreach(t IN LISTS users)
    get_target_property(links ${t} LINK_LIBRARIES)
    if(links AND target IN_LIST links)
      set_property(TARGET ${t} PROPERTY LINK_LIBRARY_OVERRIDE "WHOLE_ARCHIVE,${items}")
    endif()
  endforeach()
endfunction()

function(qel_add_layer_check table_var)
  set(lines "")
  foreach(entry IN LISTS ${table_var})
    string(APPEND lines "layer\t${entry}\n")
  endforeach()

  set(libraries "")
  _qel_collect_targets("${PROJECT_SOURCE_DIR}" "^(STATIC|SHARED|MODULE|OBJECT|INTERFACE)_LIBRARY$" libraries)
  foreach(t IN LISTS libraries)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(type ${t} TYPE)
    string(APPEND lines "target\t${t}\t${type}\t${dir}\n")
    set(links "")
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${t} ${prop})
      if(value)
        list(APPEND links ${value})
      endif()
    endforeach()
    foreach(l IN LISTS links)
      string(APPEND lines "link\t${t}\t${l}\n")
    endforeach()
    get_target_property(sources ${t} SOURCES)
    if(sources)
      foreach(s IN LISTS sources)
        if(s MATCHES "\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${dir}" NORMALIZE)
        string(APPEND lines "source\t${t}\t${s}\n")
      endforeach()
    endif()
    get_target_property(includes ${t} INTERFACE_INCLUDE_DIRECTORIES)
    if(includes)
      foreach(i IN LISTS includes)
        if(NOT i MATCHES "\\$<")
          cmake_path(ABSOLUTE_PATH i NORMALIZE)
          string(APPEND lines "include\t${t}\t${i}\n")
        endif()
      endforeach()
    endif()
  endforeach()

  file(WRITE "${PROJECT_BINARY_DIR}/layers.txt" "${lines}")
  # The system's interpreter first: it starts faster than a version manager's wrapper.
  find_program(QEL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(QEL_PYTHON3 python3 REQUIRED)
  add_test(NAME layers
    COMMAND "${QEL_PYTHON3}" "${PROJECT_SOURCE_DIR}/Tools/check-layers.py"
            "${PROJECT_BINARY_DIR}/layers.txt" "${PROJECT_SOURCE_DIR}")
  set_tests_properties(layers PROPERTIES LABELS core)
  # The map names the library of a file taken from another folder and of a header without a source.
  add_test(NAME layers_map
    COMMAND "${QEL_PYTHON3}" "${PROJECT_SOURCE_DIR}/Tools/check-layers.py" --map
            "${PROJECT_BINARY_DIR}/layers.txt" "${PROJECT_SOURCE_DIR}" Sources/UI/Resources Sources/Core/Numeric.h)
  set_tests_properties(layers_map PROPERTIES LABELS core PASS_REGULAR_EXPRESSION
    "Sources/Core/Numeric.h\tqel_core\n.*Sources/UI/Resources/CFileSetObject.cpp\tqel_resources\n")
  # The check itself, on small trees that keep and break the table.
  add_test(NAME layers_check_tests
    COMMAND "${QEL_PYTHON3}" "${PROJECT_SOURCE_DIR}/Tests/Tools/check_layers_test.py")
  set_tests_properties(layers_check_tests PROPERTIES LABELS core)
endfunction()
