# cmake --build BUILD --target kelto_docs renders the public headers into BUILD/docs/html. Any
# Doxygen warning fails the target, so the reference cannot quietly lose a page.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  add_custom_target(kelto_docs COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    COMMENT "Rendering the public headers into ${PROJECT_BINARY_DIR}/docs/html" VERBATIM)
endif()
