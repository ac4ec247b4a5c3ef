# Installs Ruffle with npm where the version package-lock.json pins is not
# installed yet; then, given TO, copies the files the player page loads there.
# The one place Ruffle is installed: the build runs it, and so do run.sh and
# test.sh before the build (without TO), so that a failure is told first.
# Usage: cmake -DSOURCE=<repo> -DNPM_DIR=<dir> -DNPM=<npm> [-DTO=<dir>] -P InstallRuffle.cmake
set(from "${NPM_DIR}/node_modules/@ruffle-rs/ruffle")
file(SHA256 "${SOURCE}/package-lock.json" wanted)
set(installed "")
if(EXISTS "${NPM_DIR}/package-lock.json")
  file(SHA256 "${NPM_DIR}/package-lock.json" installed)
endif()
if(NOT installed STREQUAL wanted OR NOT EXISTS "${from}/ruffle.js")
  file(MAKE_DIRECTORY "${NPM_DIR}")
  file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" DESTINATION "${NPM_DIR}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --ignore-scripts --loglevel=error
                  WORKING_DIRECTORY "${NPM_DIR}" RESULT_VARIABLE failed
                  OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(failed)
    string(REGEX MATCHALL "[^\n]*(ERR|code)[^\n]*" lines "${said}")
    list(SUBLIST lines 0 3 lines)
    list(JOIN lines "\n  " lines)
    file(REMOVE "${NPM_DIR}/package-lock.json") # tried again next time
    message(NOTICE "
Could not download Ruffle (the Flash player the preview uses) from the npm registry.
npm said:
  ${lines}
- Without network access to the npm registry over HTTPS the program cannot be built.
- Behind a proxy that inspects HTTPS (npm reports SELF_SIGNED_CERT_IN_CHAIN), make this
  machine trust the proxy's certificate authority: copy it to /usr/local/share/ca-certificates/
  and run 'update-ca-certificates', or point npm at it with NODE_EXTRA_CA_CERTS=/path/to/ca.crt.
")
    message(FATAL_ERROR "Ruffle could not be installed.")
  endif()
endif()
if(NOT DEFINED TO)
  return()
endif()
file(REMOVE_RECURSE "${TO}")
# Their licences are quoted in the package's copyright file.
file(GLOB files "${from}/*.js" "${from}/*.wasm")
if(NOT files)
  message(FATAL_ERROR "No Ruffle files in ${from}")
endif()
file(COPY ${files} DESTINATION "${TO}")
