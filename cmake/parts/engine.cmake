# The engine's command-line tests render with the exported reference models.
function(orvane_engine_tests_need_models)
  if(TARGET engine_tests AND TARGET model-export)
    add_dependencies(engine_tests model-export)
  endif()
endfunction()
cmake_language(DEFER CALL orvane_engine_tests_need_models)
