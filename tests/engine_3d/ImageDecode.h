// Readers of the image files the engine writes, for tests: TGA (types 2 and
// 10, 24 and 32 bits), 24-bit BMP and JPEG (through libjpeg). Each gives the
// picture top-down as packed pixels with the channels in the stated order,
// and an error text instead when the file does not parse.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

// Turns image files, held whole in memory as byte vectors, into pixels that tests can compare.
// ReadBytes loads a file for DecodeTga, DecodeBmp or DecodeJpeg; a TGA then goes through TgaToRgb
// to reach the top-down DecodedRgb the other two give directly. Failure travels in the error
// string, so callers check that it is empty before using the picture. An unopened file reads as an
// empty vector, which each decoder's size check turns into an error.
inline std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Low byte first: 0x80, 0x02 gives 0x280, or 640. The index is not checked, so callers test the
// size beforehand.
inline uint32_t Get16(const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8; }
inline uint32_t Get32(const std::vector<uint8_t> &b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

struct DecodedTga {
    std::string error;
    uint32_t type = 0, width = 0, height = 0, bpp = 0;  // bytes per pixel
    std::vector<uint8_t> pixels;   // file order: blue, green, red (, alpha); rows bottom-up as stored
    // Stays empty for type 2, which has no packets.
    std::vector<uint8_t> packets;  // run-length packet headers in order
};

inline DecodedTga DecodeTga(const std::vector<uint8_t> &b)
{
    DecodedTga t;
    if (b.size() < 18) return t.error = "short header", t;
    t.type = b[2];
    t.width = Get16(b, 12);
    t.height = Get16(b, 14);
    t.bpp = b[16] / 8;
    if (b[1] != 0 || (t.type != 2 && t.type != 10) || (t.bpp != 3 && t.bpp != 4)) return t.error = "bad header", t;
    size_t at = 18 + b[0];
    size_t count = size_t(t.width) * t.height;
    // An image with a zero side skips the loop, so the division by width below never meets zero.
    while (t.pixels.size() < count * t.bpp) {
        size_t n = 1;
        bool run = false;
        if (t.type == 10) {
            if (at >= b.size()) return t.error = "packets end early", t;
            uint8_t h = b[at++];
            t.packets.push_back(h);
            // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x03 is 4
            // literal pixels.
            n = (h & 0x7f) + 1u;
            run = h & 0x80;
            size_t first = t.pixels.size() / t.bpp;
            if (first + n > count) return t.error = "packet runs past the image", t;
            // With width 10, a packet of 3 starting at pixel 8 ends at pixel 10, in row 1, and is
            // refused.
            if (first / t.width != (first + n - 1) / t.width) return t.error = "packet crosses a row", t;
        }
        // A run stores its pixel once: 4 pixels of 3 bytes take 3 bytes as a run, 12 as literals.
        size_t take = run ? t.bpp : n * t.bpp;
        if (at + take > b.size()) return t.error = "pixels end early", t;
        for (size_t i = 0; i < n; i++)
            t.pixels.insert(t.pixels.end(), b.begin() + long(at + (run ? 0 : i * t.bpp)),
                            b.begin() + long(at + (run ? 0 : i * t.bpp) + t.bpp));
        at += take;
    }
    if (at != b.size()) t.error = "bytes after the image";
    return t;
}

// A picture top-down with 3 bytes a pixel: red, green, blue.
struct DecodedRgb {
    std::string error;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t Pixel(uint32_t x, uint32_t y) const
    {
        const uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
        return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

// A 24-bit TGA as RGB top-down.
inline DecodedRgb TgaToRgb(const DecodedTga &t)
{
    DecodedRgb d;
    d.error = t.error;
    if (!t.error.empty()) return d;
    if (t.bpp != 3) return d.error = "not 24-bit", d;
    d.width = t.width;
    d.height = t.height;
    d.rgb.resize(size_t(t.width) * t.height * 3);
    for (uint32_t y = 0; y < t.height; y++)
        for (uint32_t x = 0; x < t.width; x++) {
            // Stored rows run bottom-up: at height 480, output row 0 comes from stored row 479.
            const uint8_t *s = &t.pixels[(size_t(t.height - 1 - y) * t.width + x) * 3];
            uint8_t *o = &d.rgb[(size_t(y) * t.width + x) * 3];
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
        }
    return d;
}

inline DecodedRgb DecodeBmp(const std::vector<uint8_t> &b)
{
    DecodedRgb d;
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Get16(b, 28) != 24) return d.error = "bad header", d;
    d.width = Get32(b, 18);
    d.height = Get32(b, 22);
    // Rows are padded to a multiple of 4 bytes: width 5 needs 15 and takes 16.
    size_t padded = (size_t(d.width) * 3 + 3) & ~size_t(3);
    if (b.size() != 54 + padded * d.height) return d.error = "wrong size", d;
    d.rgb.resize(size_t(d.width) * d.height * 3);
    for (uint32_t y = 0; y < d.height; y++)
        for (uint32_t x = 0; x < d.width; x++) {
            const uint8_t *s = &b[54 + size_t(d.height - 1 - y) * padded + size_t(x) * 3];
            uint8_t *o = &d.rgb[(size_t(y) * d.width + x) * 3];
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
        }
    return d;
}

// mgr must stay first, because the error exit casts libjpeg's pointer to it back to the whole
// struct.
struct TestJpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that this never returns, so it saves the message and jumps back into
// DecodeJpegInto.
inline void TestJpegErrorExit(j_common_ptr cinfo)
{
    auto *e = reinterpret_cast<TestJpegError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->text);
    std::longjmp(e->jump, 1);
}

// The state lives in the caller, so it outlasts a jump out of libjpeg and can still be destroyed
// there.
inline bool DecodeJpegInto(const std::vector<uint8_t> &b, jpeg_decompress_struct *cinfo, TestJpegError *err,
                           DecodedRgb *d)
{
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, b.data(), (unsigned long)b.size());
    jpeg_read_header(cinfo, TRUE);
    // Must come after the header read, which sets a default, and before decompression starts.
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    d->width = cinfo->output_width;
    d->height = cinfo->output_height;
    d->rgb.resize(size_t(d->width) * d->height * 3);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = &d->rgb[size_t(cinfo->output_scanline) * d->width * 3];
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

inline DecodedRgb DecodeJpeg(const std::vector<uint8_t> &b)
{
    DecodedRgb d;
    if (b.size() < 4) return d.error = "no file", d;
    TestJpegError err = {};
    jpeg_decompress_struct cinfo = {};
    // Installed before the decompressor is created, since creation can already report errors.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = TestJpegErrorExit;
    if (!DecodeJpegInto(b, &cinfo, &err, &d)) d.error = err.text;
    // Reached after success and failure alike, to free what libjpeg allocated.
    jpeg_destroy_decompress(&cinfo);
    return d;
}
