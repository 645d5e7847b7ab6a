# The tests of this folder run trv470x-cli processes on the preloaded simulator.
if(TARGET test_cli_users)
  add_dependencies(test_cli_users trv470x-cli vexasim)
endif()
