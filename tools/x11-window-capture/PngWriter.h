#pragma once
// A PNG (8-bit RGB, rows unfiltered) written as its rows come, a band at a
// time. Compressing is most of a capture's work, so each band is compressed
// on a thread of its own as one piece of the image's single zlib stream:
// every piece but the last ends on a byte boundary (a sync flush), the
// pieces are written in order, and their checksums are combined.
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace x11capture {

class PngWriter {
 public:
  PngWriter(FILE* file, int width, int height);
  // Waits for the compressions still running.
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Room for the next `rows` rows, to fill with one filter byte (0) and the
  // RGB bytes of each row; then submit(). Bands come top to bottom.
  unsigned char* band(int rows);
  void submit();
  // Writes what is left; true when the whole image went out.
  bool finish();

 private:
  struct Piece {
    std::vector<unsigned char> rows, compressed;
    size_t size = 0;
    bool last = false, ok = false;
    bool submitted = false;  // compressed or being compressed, not yet written
    uLong adler = 0;
    z_stream zlib{};
    bool zlibReady = false;
    std::thread worker;
  };
  static void compress(Piece& piece);
  // Waits for the piece's compression and writes it out.
  void drain(Piece& piece);
  void chunk(const char* type, const unsigned char* prefix, size_t prefixSize, const unsigned char* data,
             size_t size);

  FILE* file_;
  size_t rowBytes_;
  int height_, rowsGiven_ = 0;
  std::vector<Piece> pieces_;
  size_t next_ = 0;  // bands handed out so far
  bool ok_ = true, started_ = false;
  uLong adler_;
};

}  // namespace x11capture
