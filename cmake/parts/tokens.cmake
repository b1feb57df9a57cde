# The tokenizer benchmark compares against OpenBLAS when it is installed.
if(TARGET PkgConfig::OPENBLAS)
  target_compile_definitions(orvane PRIVATE ORVANE_HAVE_OPENBLAS=1)
endif()
