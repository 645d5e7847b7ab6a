# The tests of this folder run trv470x-cli processes on the preloaded simulator.
if(TARGET test_cli_ledger)
  add_dependencies(test_cli_ledger trv470x-cli vexasim)
endif()
