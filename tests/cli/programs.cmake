# The tests of this folder run the built trv470x-cli and preload the simulated programmer.
add_dependencies(test_cli trv470x-cli vexasim)
