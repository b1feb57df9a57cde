# The tokenizer benchmark compares against OpenBLAS when it is installed. It opens the library
# itself (dlopen), so no other command loads it or starts its threads: only the header here.
if(TARGET PkgConfig::OPENBLAS)
  foreach(program IN ITEMS orvane-cli orvane-tray)
    target_compile_definitions(${program} PRIVATE ORVANE_HAVE_OPENBLAS=1)
    target_include_directories(${program} PRIVATE $<TARGET_PROPERTY:PkgConfig::OPENBLAS,INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endif()
