# sqlcore_add_test(<name> SOURCES <files...> [LIBS <libs...>] [LABEL <label>])
# One GoogleTest program per call. On Linux the test carries its label (unit unless told);
# in the Windows cross build the same program runs once as a whole under wine, labelled win32.
function(sqlcore_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest_main gtest)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set_tests_properties(${name} PROPERTIES LABELS "win32;${T_LABEL}"
      ENVIRONMENT "WINEDEBUG=-all")
  else()
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL})
  endif()
endfunction()
