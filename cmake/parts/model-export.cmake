# The reference music model: both sizes exported into build/models/<raw>/ from the Debian
# General MIDI SoundFont and the shipped codebook, again only when an input changes (the
# command-line program that writes them included: the composer's state layout lives in it); and the
# analyser of rendered audio (build/tools/orvane-analyze).
set(ORVANE_SOUNDFONT /usr/share/sounds/sf2/FluidR3_GM.sf2 CACHE FILEPATH "General MIDI SoundFont the model export carries")
set(ORVANE_MODELS_DIR ${CMAKE_BINARY_DIR}/models)
set(ORVANE_MODEL_OUTPUTS)
foreach(model small base)
  set(raw mrt2_${model})
  set(outputs ${ORVANE_MODELS_DIR}/${raw}/${raw}.mlxfn ${ORVANE_MODELS_DIR}/${raw}/${raw}_state.safetensors)
  add_custom_command(OUTPUT ${outputs}
    COMMAND orvane model export --model ${model} --out ${ORVANE_MODELS_DIR}
            --soundfont ${ORVANE_SOUNDFONT} --codebook ${CMAKE_SOURCE_DIR}/app/Resources/assets/musiccoca_rvq6.f16
    DEPENDS orvane orvane-cli ${ORVANE_SOUNDFONT} ${CMAKE_SOURCE_DIR}/app/Resources/assets/musiccoca_rvq6.f16
    COMMENT "Exporting the ${model} music model"
    VERBATIM)
  list(APPEND ORVANE_MODEL_OUTPUTS ${outputs})
endforeach()
add_custom_target(model-export ALL DEPENDS ${ORVANE_MODEL_OUTPUTS})

add_executable(orvane-analyze tools/AudioAnalysis/main.cpp tools/AudioAnalysis/RenderAnalysis.cpp)
target_include_directories(orvane-analyze PRIVATE tools/AudioAnalysis)
target_link_libraries(orvane-analyze PRIVATE nlohmann_json::nlohmann_json Eigen3::Eigen PkgConfig::SNDFILE)
target_compile_options(orvane-analyze PRIVATE ${ORVANE_WARNINGS})
set_target_properties(orvane-analyze PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

function(orvane_model_tests_need_models)
  if(TARGET model_tests)
    add_dependencies(model_tests model-export orvane-analyze)
  endif()
endfunction()
cmake_language(DEFER CALL orvane_model_tests_need_models)
