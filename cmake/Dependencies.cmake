# Every third-party library comes from Debian packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample libswscale)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
# OpenBLAS itself, never the generic -lblas (which may be the slow reference
# BLAS), and its single-threaded build: the diarizer runs on one core, and the
# threaded build starts a pool at load time whose idle threads spin in every
# process of the helper (the server, the recorder), burning CPU for nothing.
set(_openblas_serial /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-serial)
find_library(OPENBLAS_SERIAL_LIBRARY openblas PATHS ${_openblas_serial} NO_DEFAULT_PATH REQUIRED)
add_library(openblas_serial INTERFACE)
target_link_libraries(openblas_serial INTERFACE ${OPENBLAS_SERIAL_LIBRARY})
target_include_directories(openblas_serial SYSTEM INTERFACE /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-serial)
# The loader must find this build of libopenblas.so.0, not the system's
# default alternative.
target_link_options(openblas_serial INTERFACE "LINKER:-rpath,${_openblas_serial}")

# Standalone Asio (header only).
add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)

if(ORVIK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVIK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
