# The CLI tests of this folder run trv470x-cli on the preloaded simulator.
if(TARGET test_cli_download)
  add_dependencies(test_cli_download trv470x-cli vexasim)
endif()
