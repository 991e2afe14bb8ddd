/*
 * Encodes an 8-bit or 16-bit grey raster as TIFF, PNG or JPEG in memory, under a byte cap.
 * encodeGrayImage checks the shape once and picks an encoder, which gives its library callbacks
 * that fill a vector. A write that would pass the cap becomes a library error, and the caller gets
 * nothing instead of a truncated image. libtiff reports errors through return values, while the
 * libpng and libjpeg handlers leave by longjmp; those calls therefore sit in functions of their
 * own, with the vectors held one level up.
 */
#include "imaging/delivery/gray_image_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace ostrel {
namespace {

// The EXIF block that states orientation 1 (top-left): a little-endian TIFF
// header and one IFD entry (tag 0x0112, SHORT, count 1, value 1).
constexpr std::uint8_t kExifOrientationTopLeft[] = {
    'I',  'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,  // header, IFD at offset 8
    0x01, 0x00,                                      // one entry
    0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no next IFD
};
// A JPEG APP1 segment needs this prefix in front of the EXIF block; the PNG eXIf chunk takes the
// block without it.
constexpr std::uint8_t kExifMarkerPrefix[] = {'E', 'x', 'i', 'f', 0x00, 0x00};

// The encoders index into the samples without further bounds checks and rely on this exact match.
// A 950 x 1,350 raster at 16 bits needs 2,565,000 bytes, and a longer buffer is refused like a
// shorter one. The cast widens the product, which could wrap in 32 bits.
bool inputShapeValid(Bytes samples, std::uint32_t width, std::uint32_t height, int bits) {
  if (width == 0 || height == 0 || (bits != 8 && bits != 16)) return false;
  const std::uint64_t expected = static_cast<std::uint64_t>(width) * height * static_cast<std::uint64_t>(bits / 8);
  return samples.size() == expected;
}

// ---------------------------------------------------------------- TIFF ----

// A growable byte buffer with a cap, seen by libtiff as a seekable file.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  // May lie beyond the end of bytes after a seek; the next write then fills the gap with zeros.
  std::uint64_t position = 0;
  // Has to be set before the file is opened, since with 0 every non-empty write is refused.
  std::size_t limit = 0;
  // Once set it stays set, so encodeTIFF can still see a refused write after the library call that
  // caused it has returned.
  bool overflowed = false;
};

// At or past the end this returns 0, and a read that crosses the end is cut short: with 100 bytes
// held and position 90, a request for 20 copies 10.
tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0 || file->position >= file->bytes.size()) return 0;
  const std::size_t available = file->bytes.size() - static_cast<std::size_t>(file->position);
  const std::size_t count = std::min(available, static_cast<std::size_t>(size));
  std::memcpy(buffer, file->bytes.data() + file->position, count);
  file->position += count;
  return static_cast<tmsize_t>(count);
}

// Writes everything or nothing, because the cap is tested before the buffer grows. libtiff also
// goes back to patch offsets it wrote earlier, so a write inside the existing data overwrites in
// place: 4 bytes at position 4 of a 1,000-byte file leave its length at 1,000.
tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  const std::uint64_t end = file->position + static_cast<std::uint64_t>(size);
  if (end > file->limit) {
    file->overflowed = true;
    return -1;
  }
  if (end > file->bytes.size()) file->bytes.resize(static_cast<std::size_t>(end));
  std::memcpy(file->bytes.data() + file->position, buffer, static_cast<std::size_t>(size));
  file->position = end;
  return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->bytes.size();
  // The offset is unsigned, so a backward seek arrives as a huge number and the sum wraps to the
  // right place: base 100 with an offset of -10 gives 90. Seeking moves only the position and does
  // not grow the buffer.
  const std::uint64_t target = base + offset;
  if (target > file->limit) {
    file->overflowed = true;
    return static_cast<toff_t>(-1);
  }
  file->position = target;
  return target;
}

// Nothing to release: the buffer belongs to encodeTIFF, which reads it after TIFFClose.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 says the file cannot be mapped, so libtiff uses the read callback instead.
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}

// libtiff would print its problems on stderr; the result value already tells
// the caller, so this handle's messages are dropped (returning 1 keeps the
// process-wide handlers out of it).
int silentTIFFHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TIFFOptionsHandle {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  ~TIFFOptionsHandle() {
    if (options != nullptr) TIFFOpenOptionsFree(options);
  }
};

// Closes the file on the early returns. TIFFClose may still call the write and seek callbacks, so
// the MemoryFile has to outlive this handle; the inner block in encodeTIFF sees to that.
struct TIFFHandle {
  TIFF* tiff = nullptr;
  ~TIFFHandle() {
    if (tiff != nullptr) TIFFClose(tiff);
  }
};

[[nodiscard]] std::optional<std::vector<std::uint8_t>> encodeTIFF(Bytes samples, std::uint32_t width,
                                                                  std::uint32_t height, int bits,
                                                                  const GrayImageOptions& options) {
  TIFFOptionsHandle openOptions;
  if (openOptions.options == nullptr) return std::nullopt;
  TIFFOpenOptionsSetErrorHandlerExtR(openOptions.options, silentTIFFHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(openOptions.options, silentTIFFHandler, nullptr);
  MemoryFile file;
  file.limit = options.byteLimit;
  // Room for the pixels plus some for header and directory, which spares reallocations. It is no
  // limit, since memoryWrite can still grow the vector.
  file.bytes.reserve(std::min(options.byteLimit, samples.size() + 4096));
  {
    TIFFHandle handle;
    // "l": little-endian file, so 16-bit samples are stored exactly as given.
    handle.tiff = TIFFClientOpenExt("memory", "wl", &file, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                                    memoryMap, memoryUnmap, openOptions.options);
    if (handle.tiff == nullptr) return std::nullopt;
    TIFF* tiff = handle.tiff;
    const std::uint32_t bytesPerRow = width * static_cast<std::uint32_t>(bits / 8);
    // Strips of about 64 KiB keep the directory small and the writes large.
    const std::uint32_t rowsPerStrip = std::max<std::uint32_t>(1, 65536 / bytesPerRow);
    // The chain stops at the first refused tag, and ok then skips all later steps. libtiff needs
    // the layout tags before it can accept a strip.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits)) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(1)) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(SAMPLEFORMAT_UINT)) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_MINISBLACK)) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(COMPRESSION_NONE)) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (ok && options.writeOrientation) {
      ok = TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(ORIENTATION_TOPLEFT));
    }
    if (ok && !options.tiffImageDescription.empty()) {
      ok = TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, options.tiffImageDescription.c_str());
    }
    // At 950 pixels and 16 bits a row takes 1,900 bytes, so a strip holds 65,536 / 1,900 = 34
    // rows. For 1,350 rows that gives 40 strips, the last with only 24 rows, which is why rows is
    // cut to what remains.
    for (std::uint32_t strip = 0; ok && strip * rowsPerStrip < height; ++strip) {
      const std::uint32_t firstRow = strip * rowsPerStrip;
      const std::uint32_t rows = std::min(rowsPerStrip, height - firstRow);
      const std::size_t offset = static_cast<std::size_t>(firstRow) * bytesPerRow;
      const auto length = static_cast<tmsize_t>(static_cast<std::size_t>(rows) * bytesPerRow);
      // libtiff does not modify the buffer of an uncompressed strip.
      ok = TIFFWriteEncodedStrip(tiff, strip, const_cast<std::uint8_t*>(samples.data() + offset), length) == length;
    }
    if (!ok || !TIFFWriteDirectory(tiff)) return std::nullopt;
    // Closed by hand so that pending output reaches the buffer before it is examined; the null
    // then keeps the destructor from closing it twice.
    TIFFClose(tiff);
    handle.tiff = nullptr;
  }
  // TIFFClose returns no result, so a write refused for size during the close shows only in
  // overflowed.
  if (file.overflowed || file.bytes.empty() || file.bytes.size() > options.byteLimit) return std::nullopt;
  // A member is not moved implicitly on return; without std::move the whole image would be copied.
  return std::move(file.bytes);
}

// ----------------------------------------------------------------- PNG ----

struct PNGSink {
  std::vector<std::uint8_t>* bytes;
  std::size_t limit;
  bool overflowed;
};

// png_error does not return, so a block that would pass the limit is never appended.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PNGSink*>(png_get_io_ptr(png));
  if (sink->bytes->size() + length > sink->limit) {
    sink->overflowed = true;
    png_error(png, "encoded image exceeds its limit");
  }
  sink->bytes->insert(sink->bytes->end(), data, data + length);
}

void pngFlush(png_structp) {}
void pngSilentWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler never return. The jump lands in encodePNGInto, which frees
// the structures and reports false.
void pngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Only plain C data lives between setjmp and a possible longjmp: the rows
// pointer array and the output vector belong to the caller.
[[nodiscard]] bool encodePNGInto(PNGSink* sink, Bytes samples, std::uint32_t width, std::uint32_t height, int bits,
                                 const GrayImageOptions& options, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorExit, pngSilentWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Has to come before the calls below, which may raise an error. png and info get their values
  // before it and are not changed until the final cleanup, so they still hold good after a jump;
  // locals changed in between would not.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, pngWrite, pngFlush);
  png_set_compression_level(png, options.pngCompressionLevel);
  png_set_IHDR(png, info, width, height, bits, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The orientation has to be attached before png_write_info, which writes the chunks ahead of the
  // pixels.
  if (options.writeOrientation) {
    png_set_eXIf_1(png, info, sizeof kExifOrientationTopLeft, const_cast<png_bytep>(kExifOrientationTopLeft));
  }
  png_write_info(png, info);
  if (bits == 16) png_set_swap(png);  // PNG stores 16-bit samples big-endian
  const std::size_t bytesPerRow = static_cast<std::size_t>(width) * static_cast<std::size_t>(bits / 8);
  for (std::uint32_t row = 0; row < height; ++row) {
    // The pointers refer straight into the caller's samples, so no pixel is copied here. The array
    // needs one entry per row, and encodePNG sizes it by height.
    rows[row] = const_cast<png_bytep>(samples.data() + row * bytesPerRow);
  }
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

[[nodiscard]] std::optional<std::vector<std::uint8_t>> encodePNG(Bytes samples, std::uint32_t width,
                                                                 std::uint32_t height, int bits,
                                                                 const GrayImageOptions& options) {
  if (options.pngCompressionLevel < 0 || options.pngCompressionLevel > 9) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  // Half the raw size is only a starting guess for the compressed length; pngWrite lets the vector
  // grow up to the limit.
  bytes.reserve(std::min(options.byteLimit, samples.size() / 2 + 4096));
  std::vector<png_bytep> rows(height);
  PNGSink sink{&bytes, options.byteLimit, false};
  if (!encodePNGInto(&sink, samples, width, height, bits, options, rows.data())) return std::nullopt;
  if (sink.overflowed || bytes.empty()) return std::nullopt;
  return bytes;
}

// ---------------------------------------------------------------- JPEG ----

struct JPEGErrorManager {
  // Has to stay the first member: libjpeg knows only the address of base, and jpegErrorExit casts
  // it back to the whole struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg's default handler would end the process; this one returns control to encodeJPEGInto.
void jpegErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<JPEGErrorManager*>(info->err);
  std::longjmp(manager->jump, 1);
}

void jpegSilentMessage(j_common_ptr) {}

// Compressed bytes go into a vector owned by the caller, in chunks, never
// beyond the byte limit (the encoder stops with an error instead).
struct JPEGSink {
  // First member for the same reason as in JPEGErrorManager: the callbacks get dest and cast it to
  // JPEGSink.
  jpeg_destination_mgr base;
  std::vector<std::uint8_t>* bytes;
  std::size_t limit;
};

constexpr std::size_t kJPEGChunk = 65'536;

void jpegInitDestination(j_compress_ptr compressor) {
  auto* sink = reinterpret_cast<JPEGSink*>(compressor->dest);
  sink->bytes->resize(std::min(kJPEGChunk, sink->limit));
  sink->base.next_output_byte = sink->bytes->data();
  sink->base.free_in_buffer = sink->bytes->size();
}

// libjpeg calls this when the whole buffer is full, so the old size is the count of bytes used.
// Growing may move the vector, hence the fresh pointer. With a limit of 100,000 the buffer goes
// from 65,536 to 100,000 bytes, and the next call raises the error, which does not return.
boolean jpegEmptyBuffer(j_compress_ptr compressor) {
  auto* sink = reinterpret_cast<JPEGSink*>(compressor->dest);
  const std::size_t used = sink->bytes->size();
  if (used >= sink->limit) (*compressor->err->error_exit)(reinterpret_cast<j_common_ptr>(compressor));
  sink->bytes->resize(std::min(used + kJPEGChunk, sink->limit));
  sink->base.next_output_byte = sink->bytes->data() + used;
  sink->base.free_in_buffer = sink->bytes->size() - used;
  return TRUE;
}

void jpegTermDestination(j_compress_ptr compressor) {
  auto* sink = reinterpret_cast<JPEGSink*>(compressor->dest);
  // Cuts off the unused tail: 131,072 bytes with 1,072 still free become an image of 130,000.
  // Without this the result would end in stray zeros.
  sink->bytes->resize(sink->bytes->size() - sink->base.free_in_buffer);
}

// Only plain C data lives between setjmp and a possible longjmp; the output
// vector belongs to the caller.
[[nodiscard]] bool encodeJPEGInto(Bytes samples, std::uint32_t width, std::uint32_t height,
                                  const GrayImageOptions& options, JPEGSink* sink) {
  jpeg_compress_struct compressor;
  JPEGErrorManager errors;
  // jpeg_std_error fills in every handler, so the two replacements have to follow it.
  compressor.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpegErrorExit;
  errors.base.output_message = jpegSilentMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&compressor);
    return false;
  }
  jpeg_create_compress(&compressor);
  // Set after jpeg_create_compress, which clears the struct apart from the error manager.
  sink->base.init_destination = jpegInitDestination;
  sink->base.empty_output_buffer = jpegEmptyBuffer;
  sink->base.term_destination = jpegTermDestination;
  compressor.dest = &sink->base;
  compressor.image_width = width;
  compressor.image_height = height;
  compressor.input_components = 1;
  compressor.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so the colour space has to be set before this call, and
  // the quality after it.
  jpeg_set_defaults(&compressor);
  jpeg_set_quality(&compressor, options.jpegQuality, TRUE);
  jpeg_start_compress(&compressor, TRUE);
  // Extra markers are accepted only between jpeg_start_compress and the first scanline.
  if (options.writeOrientation) {
    JOCTET exif[sizeof kExifMarkerPrefix + sizeof kExifOrientationTopLeft];
    std::memcpy(exif, kExifMarkerPrefix, sizeof kExifMarkerPrefix);
    std::memcpy(exif + sizeof kExifMarkerPrefix, kExifOrientationTopLeft, sizeof kExifOrientationTopLeft);
    jpeg_write_marker(&compressor, JPEG_APP0 + 1, exif, sizeof exif);
  }
  // jpeg_write_scanlines advances next_scanline, which ends the loop. A row is width bytes because
  // encodeGrayImage lets only 8-bit samples through to here.
  while (compressor.next_scanline < compressor.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<std::size_t>(compressor.next_scanline) * width);
    jpeg_write_scanlines(&compressor, &row, 1);
  }
  jpeg_finish_compress(&compressor);
  jpeg_destroy_compress(&compressor);
  return true;
}

[[nodiscard]] std::optional<std::vector<std::uint8_t>> encodeJPEG(Bytes samples, std::uint32_t width,
                                                                  std::uint32_t height,
                                                                  const GrayImageOptions& options) {
  // libjpeg would silently clamp a quality outside 1..100, so such a value is refused here.
  if (options.jpegQuality < 1 || options.jpegQuality > 100 || width > JPEG_MAX_DIMENSION ||
      height > JPEG_MAX_DIMENSION) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::min(options.byteLimit, samples.size() + kJPEGChunk));
  JPEGSink sink{{}, &bytes, options.byteLimit};
  if (!encodeJPEGInto(samples, width, height, options, &sink) || bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeGrayImage(Bytes samples, std::uint32_t width, std::uint32_t height,
                                                         int bits, OstrelGrayImageType type,
                                                         const GrayImageOptions& options) {
  // A zero limit is refused up front; the JPEG sink would otherwise start with an empty buffer.
  if (!inputShapeValid(samples, width, height, bits) || options.byteLimit == 0) return std::nullopt;
  switch (type) {
    case OstrelGrayImageType::TIFF:
      return encodeTIFF(samples, width, height, bits, options);
    case OstrelGrayImageType::PNG:
      return encodePNG(samples, width, height, bits, options);
    case OstrelGrayImageType::JPEG:
      // 16-bit samples are refused for JPEG, not reduced to 8 bits.
      if (bits != 8) return std::nullopt;
      return encodeJPEG(samples, width, height, options);
  }
  // Reached only when type holds a value that no case names.
  return std::nullopt;
}

}  // namespace ostrel
