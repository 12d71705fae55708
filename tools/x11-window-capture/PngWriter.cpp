/*
 * Encodes an 8-bit RGB image as PNG, compressing bands on worker threads while the output stays in
 * band order. A ring of up to four pieces holds the bands; band() first drains the piece its slot
 * last held, writing that piece's IDAT chunk. Each piece is a raw deflate segment with its own
 * Adler-32; the zlib header goes before the first segment, and finish() appends the combined
 * Adler-32 as a last IDAT chunk. Calls go band(), fill, submit() for each band, then finish()
 * once.
 */
#include "PngWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace x11capture {
namespace {

// Speed over size: the file lives for one decode.
constexpr int kLevel = 1;
// A zlib header for a 32 KiB window, fastest level.
constexpr unsigned char kZlibHeader[] = {0x78, 0x01};

void bigEndian(unsigned char* out, uint32_t value) {
  out[0] = uint8_t(value >> 24);
  out[1] = uint8_t(value >> 16);
  out[2] = uint8_t(value >> 8);
  out[3] = uint8_t(value);
}

// hardware_concurrency may report 0; the clamp keeps between one and four compressions in flight.
size_t workers() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4); }

}  // namespace

PngWriter::PngWriter(FILE* file, int width, int height)
    : file_(file), rowBytes_(1 + size_t(width) * 3), height_(height), pieces_(workers()), adler_(adler32(0, nullptr, 0)) {
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::fwrite(signature, 1, sizeof signature, file_);
  unsigned char header[13];
  bigEndian(header, uint32_t(width));
  bigEndian(header + 4, uint32_t(height));
  header[8] = 8;   // bits per channel
  header[9] = 2;   // RGB
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering (every row says "none")
  header[12] = 0;  // not interlaced
  chunk("IHDR", nullptr, 0, header, sizeof header);
}

PngWriter::~PngWriter() {
  for (auto& piece : pieces_) {
    if (piece.worker.joinable()) piece.worker.join();
    if (piece.zlibReady) deflateEnd(&piece.zlib);
  }
}

unsigned char* PngWriter::band(int rows) {
  // With four slots, band 5 (next_ 4) reuses slot 0 and so first writes out band 1, keeping pieces
  // in order.
  Piece& piece = pieces_[next_ % pieces_.size()];
  drain(piece);
  piece.size = size_t(rows) * rowBytes_;
  if (piece.rows.size() < piece.size) piece.rows.resize(piece.size);
  rowsGiven_ += rows;
  piece.last = rowsGiven_ >= height_;
  return piece.rows.data();
}

void PngWriter::submit() {
  Piece& piece = pieces_[next_ % pieces_.size()];
  ++next_;
  piece.submitted = true;
  try {
    piece.worker = std::thread(compress, std::ref(piece));
  } catch (const std::system_error&) {
    compress(piece);  // no thread to spare: on this one
  }
}

void PngWriter::compress(Piece& piece) {
  piece.ok = false;
  if (!piece.zlibReady) {
    // Window bits -15 give raw deflate with no header or trailer, since one header and one
    // checksum serve the whole image.
    if (deflateInit2(&piece.zlib, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    piece.zlibReady = true;
  } else if (deflateReset(&piece.zlib) != Z_OK) {
    return;
  }
  piece.adler = adler32(adler32(0, nullptr, 0), piece.rows.data(), uInt(piece.size));
  size_t bound = deflateBound(&piece.zlib, uLong(piece.size)) + 16;
  if (piece.compressed.size() < bound) piece.compressed.resize(bound);
  piece.zlib.next_in = piece.rows.data();
  piece.zlib.avail_in = uInt(piece.size);
  piece.zlib.next_out = piece.compressed.data();
  piece.zlib.avail_out = uInt(piece.compressed.size());
  // A sync flush ends the piece on a byte boundary without ending the stream; Z_FINISH on the last
  // piece closes it. Success also needs all input consumed in this one call.
  int status = deflate(&piece.zlib, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
  piece.ok = piece.zlib.avail_in == 0 && (piece.last ? status == Z_STREAM_END : status == Z_OK);
}

void PngWriter::drain(Piece& piece) {
  if (!piece.submitted) return;
  piece.submitted = false;
  if (piece.worker.joinable()) piece.worker.join();
  ok_ = ok_ && piece.ok;
  if (!ok_) return;
  size_t produced = piece.compressed.size() - piece.zlib.avail_out;
  // Only the first IDAT chunk carries the zlib header, and its length counts it: 1000 compressed
  // bytes give a chunk of length 1002.
  chunk("IDAT", started_ ? nullptr : kZlibHeader, started_ ? 0 : sizeof kZlibHeader, piece.compressed.data(),
        produced);
  started_ = true;
  adler_ = adler32_combine(adler_, piece.adler, z_off_t(piece.size));
}

bool PngWriter::finish() {
  // Starting at next_ visits the slots oldest first, so order holds here too.
  for (size_t i = 0; i < pieces_.size(); ++i) drain(pieces_[(next_ + i) % pieces_.size()]);
  // A height of 0 gives no band and so fails here, as do too few rows.
  if (!ok_ || !started_ || rowsGiven_ != height_) return false;
  unsigned char checksum[4];
  bigEndian(checksum, uint32_t(adler_));
  chunk("IDAT", nullptr, 0, checksum, sizeof checksum);
  chunk("IEND", nullptr, 0, nullptr, 0);
  return ok_ && !std::ferror(file_);
}

void PngWriter::chunk(const char* type, const unsigned char* prefix, size_t prefixSize, const unsigned char* data,
                      size_t size) {
  unsigned char head[8];
  bigEndian(head, uint32_t(prefixSize + size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (prefixSize) crc = crc32(crc, prefix, uInt(prefixSize));
  if (size) crc = crc32(crc, data, uInt(size));
  unsigned char tail[4];
  bigEndian(tail, uint32_t(crc));
  std::fwrite(head, 1, sizeof head, file_);
  if (prefixSize) std::fwrite(prefix, 1, prefixSize, file_);
  if (size) std::fwrite(data, 1, size, file_);
  std::fwrite(tail, 1, sizeof tail, file_);
}

}  // namespace x11capture
