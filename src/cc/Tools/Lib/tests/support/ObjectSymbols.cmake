# cindral_object_symbol_manifest(<test target> <object module>...)
#
# Writes a manifest naming the object file of each given object module, the foundation library
# and the C and C++ runtime libraries, and hands the test target its path (CINDRAL_OBJECT_MANIFEST)
# and the nm program (CINDRAL_NM), so that the test can check what each module leaves undefined.
function(cindral_object_symbol_manifest target)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}-objects.txt)
  set(content "")
  foreach(module IN LISTS ARGN)
    string(APPEND content "${module} $<JOIN:$<TARGET_OBJECTS:${module}>, >\n")
  endforeach()
  string(APPEND content "Common $<TARGET_FILE:Common>\n")
  foreach(runtime IN ITEMS libc.so.6 libstdc++.so.6 libgcc_s.so.1 libm.so.6)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND content "${runtime} ${path}\n")
  endforeach()
  file(GENERATE OUTPUT ${manifest} CONTENT "${content}")
  add_dependencies(${target} ${ARGN} Common)
  target_compile_definitions(${target} PRIVATE
    CINDRAL_OBJECT_MANIFEST="${manifest}" CINDRAL_NM="${CMAKE_NM}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/cc/Tools/Lib/tests/support)
endfunction()
