# The generator of the shipped style assets, and a check that the committed assets are its
# output: `cmake --build build --target style-assets-check` (the model tests run it too).
add_executable(orvane-style-assets
  tools/StyleAssets/main.cpp tools/StyleAssets/StyleAssetGenerator.cpp)
target_include_directories(orvane-style-assets PRIVATE tools/StyleAssets)
target_link_libraries(orvane-style-assets PRIVATE ${ORVANE_CORE_LAYERS})
target_compile_options(orvane-style-assets PRIVATE ${ORVANE_WARNINGS})
set_target_properties(orvane-style-assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(ORVANE_STYLE_ASSETS_DIR ${CMAKE_SOURCE_DIR}/app/Resources/assets)
# The stations the shipped assets are made from; stations added later play from their prompts.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/StyleAssets/stations.txt)
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/StyleAssets/stations.txt ORVANE_STYLE_ASSET_STATIONS)
add_custom_target(style-assets-check
  COMMAND orvane-style-assets ${CMAKE_SOURCE_DIR}/config/stations ${CMAKE_BINARY_DIR}/style-assets
          ${ORVANE_STYLE_ASSET_STATIONS}
  COMMAND ${CMAKE_COMMAND} -E compare_files ${CMAKE_BINARY_DIR}/style-assets/station_embeddings.json
          ${ORVANE_STYLE_ASSETS_DIR}/station_embeddings.json
  COMMAND ${CMAKE_COMMAND} -E compare_files ${CMAKE_BINARY_DIR}/style-assets/musiccoca_rvq6.f16
          ${ORVANE_STYLE_ASSETS_DIR}/musiccoca_rvq6.f16
  COMMENT "Regenerating the style assets and comparing them with the committed ones")
# Regenerate the committed assets after changing the stations or the rules.
add_custom_target(style-assets-update
  COMMAND orvane-style-assets ${CMAKE_SOURCE_DIR}/config/stations ${ORVANE_STYLE_ASSETS_DIR}
          ${ORVANE_STYLE_ASSET_STATIONS}
  COMMENT "Writing the style assets into app/Resources/assets")

# The model tests run the generator; make sure it is built with them.
function(orvane_model_tests_need_tools)
  if(TARGET model_tests)
    add_dependencies(model_tests orvane-style-assets)
  endif()
endfunction()
cmake_language(DEFER CALL orvane_model_tests_need_tools)
