# The CLI tests of this folder run trv470x-cli on the preloaded simulator.
if(TARGET test_cli_gang)
  add_dependencies(test_cli_gang trv470x-cli vexasim)
endif()
