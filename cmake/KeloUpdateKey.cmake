# kelo_update_key_blob(<public key .pem> <output .blob> <bits variable>)
# Converts the publisher's RSA public key (PEM) at configure time into the
# CryptoAPI PUBLICKEYBLOB that an updater carries as its resource
# "UPDATEKEY" (cmake/update_key_blob.py); a changed key file configures again.
find_program(KELO_PYTHON3 python3 HINTS /usr/bin REQUIRED)

function(kelo_update_key_blob pem blob bits_var)
  if(NOT EXISTS ${pem})
    message(FATAL_ERROR "update key ${pem} does not exist")
  endif()
  get_filename_component(dir ${blob} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${KELO_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/update_key_blob.py ${pem} ${blob}
    RESULT_VARIABLE rc OUTPUT_VARIABLE bits ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${pem}: ${err}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pem} ${PROJECT_SOURCE_DIR}/cmake/update_key_blob.py)
  set(${bits_var} ${bits} PARENT_SCOPE)
endfunction()
