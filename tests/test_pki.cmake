# A throwaway certificate authority and server certificates for the HTTPS tests, made once per build
# folder with openssl. The keys never leave the build folder, and only the test executables trust the CA.
set(DUNEKIT_TEST_PKI_DIR ${CMAKE_BINARY_DIR}/test-pki CACHE INTERNAL "Certificates of the HTTPS tests")

if(NOT EXISTS ${DUNEKIT_TEST_PKI_DIR}/untrusted.pem)
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  file(MAKE_DIRECTORY ${DUNEKIT_TEST_PKI_DIR})
  set(key_options -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  set(server_names "subjectAltName=IP:127.0.0.1,DNS:localhost")
  file(WRITE ${DUNEKIT_TEST_PKI_DIR}/server.ext "${server_names}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")

  foreach(step
      "req;-x509;${key_options};-keyout;ca.key;-out;ca.pem;-days;3650;-subj;/CN=DuneKIT test CA;-addext;basicConstraints=critical,CA:TRUE;-addext;keyUsage=critical,keyCertSign,cRLSign"
      "req;${key_options};-keyout;server.key;-out;server.csr;-subj;/CN=127.0.0.1"
      "x509;-req;-in;server.csr;-CA;ca.pem;-CAkey;ca.key;-CAcreateserial;-out;server.pem;-days;3650;-extfile;server.ext"
      # Signed by nobody the program trusts: verification must refuse it.
      "req;-x509;${key_options};-keyout;untrusted.key;-out;untrusted.pem;-days;3650;-subj;/CN=127.0.0.1;-addext;${server_names}")
    execute_process(COMMAND ${OPENSSL_PROGRAM} ${step}
      WORKING_DIRECTORY ${DUNEKIT_TEST_PKI_DIR}
      OUTPUT_QUIET ERROR_QUIET
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
