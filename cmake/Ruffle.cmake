# Ruffle, the Flash player of the preview, pinned by package-lock.json: npm
# installs it (test.sh and run.sh do that before the build, where a failure is
# told in plain words) and the build copies the files the player page loads to
# <build>/share/swfscout/ruffle, where the program finds them beside <build>/bin.
find_program(NPM_EXECUTABLE npm REQUIRED)
set(RUFFLE_NPM_DIR ${CMAKE_BINARY_DIR}/npm)
set(RUFFLE_DIR ${CMAKE_BINARY_DIR}/share/swfscout/ruffle)
# The step runs in this folder: every generator needs it to exist beforehand.
file(MAKE_DIRECTORY ${RUFFLE_NPM_DIR})
add_custom_command(
  OUTPUT ${RUFFLE_NPM_DIR}/ruffle.stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DNPM_DIR=${RUFFLE_NPM_DIR}
          -DNPM=${NPM_EXECUTABLE} -DTO=${RUFFLE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/InstallRuffle.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${RUFFLE_NPM_DIR}/ruffle.stamp
  DEPENDS ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/package-lock.json
          ${PROJECT_SOURCE_DIR}/cmake/InstallRuffle.cmake
  WORKING_DIRECTORY ${RUFFLE_NPM_DIR}
  COMMENT "Copying Ruffle from package-lock.json"
  VERBATIM)
add_custom_target(ruffle ALL DEPENDS ${RUFFLE_NPM_DIR}/ruffle.stamp)
