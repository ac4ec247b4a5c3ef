# Installs Ruffle with npm where the pinned version is not installed yet, then
# copies the files the player page loads.
# Usage: cmake -DSOURCE=<repo> -DNPM_DIR=<dir> -DNPM=<npm> -DTO=<dir> -P InstallRuffle.cmake
set(from "${NPM_DIR}/node_modules/@ruffle-rs/ruffle")
file(SHA256 "${SOURCE}/package-lock.json" wanted)
set(installed "")
if(EXISTS "${NPM_DIR}/package-lock.json")
  file(SHA256 "${NPM_DIR}/package-lock.json" installed)
endif()
if(NOT installed STREQUAL wanted OR NOT EXISTS "${from}/ruffle.js")
  file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" DESTINATION "${NPM_DIR}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --ignore-scripts --loglevel=error
                  WORKING_DIRECTORY "${NPM_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not download Ruffle from the npm registry (see above). "
                        "Behind a proxy that inspects HTTPS, this machine must trust its certificate "
                        "authority (update-ca-certificates, or NODE_EXTRA_CA_CERTS for npm).")
  endif()
endif()
file(REMOVE_RECURSE "${TO}")
# Their licences are quoted in the package's copyright file.
file(GLOB files "${from}/*.js" "${from}/*.wasm")
if(NOT files)
  message(FATAL_ERROR "No Ruffle files in ${from}")
endif()
file(COPY ${files} DESTINATION "${TO}")
