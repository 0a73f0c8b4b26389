# The scrambling key of the configuration store: 38 ASCII characters in GUID
# form with braces, used as the RC4 key of every stored value. Every process
# that shares a store must be built with the same value.
set(WEXO_CONFIG_STORE_KEY "{5D1A0B7F-3E92-4f6d-9A1B-7C25E80D4B36}" CACHE STRING
    "RC4 key of the configuration store (GUID form with braces)")

set(_hex "[0-9A-Fa-f]")
string(REPEAT ${_hex} 4 _h4)
string(REPEAT ${_hex} 8 _h8)
string(REPEAT ${_hex} 12 _h12)
if(NOT WEXO_CONFIG_STORE_KEY MATCHES "^{${_h8}-${_h4}-${_h4}-${_h4}-${_h12}}$")
    message(FATAL_ERROR "WEXO_CONFIG_STORE_KEY must be a GUID with braces, 38 characters")
endif()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/config/QLMConfig.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS "WEXO_CONFIG_STORE_KEY=\"${WEXO_CONFIG_STORE_KEY}\"")
