# The layers of the mail library: includes follow the areas' declared dependencies.
add_test(NAME layout_layers
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_layers.py ${CMAKE_SOURCE_DIR}/src
                 ${CMAKE_BINARY_DIR}/areas.txt)
