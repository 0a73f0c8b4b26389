# The public half of the module signing key is compiled into the library: a
# PEM RSA public key (1024-bit modulus, exponent 65537 or another odd exponent
# of at most 3 bytes). A deployment builds with its own key; the default is
# the project's test key, whose private half lies beside it for the signer of
# the test fixtures.
set(WEXO_TEST_SIGNING_KEY ${CMAKE_SOURCE_DIR}/tests/fixtures/ModuleSigningTestKey.pub.pem)
set(WEXO_MODULE_SIGNING_KEY ${WEXO_TEST_SIGNING_KEY} CACHE FILEPATH
    "PEM public key of the module signing key, compiled into Wexo.dll")
set(WEXO_HOST_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Host Python 3 with Debian's python3-* packages, for build-time tools")

get_filename_component(WEXO_MODULE_SIGNING_KEY_PATH ${WEXO_MODULE_SIGNING_KEY} ABSOLUTE)
set(_wexo_key ${WEXO_MODULE_SIGNING_KEY_PATH})
if(NOT EXISTS ${_wexo_key})
    message(FATAL_ERROR "WEXO_MODULE_SIGNING_KEY: no key file at ${_wexo_key}")
endif()
execute_process(COMMAND ${WEXO_HOST_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/rsa_key_file.py ${_wexo_key}
                RESULT_VARIABLE _wexo_key_result ERROR_VARIABLE _wexo_key_error)
if(NOT _wexo_key_result EQUAL 0)
    message(FATAL_ERROR "WEXO_MODULE_SIGNING_KEY: ${_wexo_key_error}")
endif()
if(_wexo_key STREQUAL WEXO_TEST_SIGNING_KEY)
    message(WARNING "Wexo.dll is built with the project's TEST module signing key "
                    "(${_wexo_key}): anyone can sign modules it accepts. Set "
                    "WEXO_MODULE_SIGNING_KEY to the deployment's public key.")
else()
    message(STATUS "Module signing key: ${_wexo_key}")
endif()

set(_wexo_key_source ${WEXO_GENERATED_DIR}/trust/ModuleSigningKey.cpp)
add_custom_command(OUTPUT ${_wexo_key_source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WEXO_GENERATED_DIR}/trust
    COMMAND ${WEXO_HOST_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/rsa_key_file.py
            ${_wexo_key} ${_wexo_key_source}
    DEPENDS ${_wexo_key} ${CMAKE_SOURCE_DIR}/cmake/rsa_key_file.py
    COMMENT "Compiling in the module signing key" VERBATIM)
target_sources(wexo_core PRIVATE ${_wexo_key_source})
