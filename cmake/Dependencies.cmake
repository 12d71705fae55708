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
# OpenBLAS itself, never the generic -lblas (which may be the slow reference BLAS).
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)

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
