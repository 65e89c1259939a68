# The suite's fixtures come from the plugin the module ships (boardsim_pytest,
# loaded with -p); this directory holds helpers the tests import.
