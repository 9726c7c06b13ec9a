#pragma once
// PNG encoding of RGB pictures, for the tools' conversions and the screens' captures.
#include <cstddef>
#include <cstdint>
#include <string>

namespace api {

// Fast PNG writing for screens and whole collections: 8-bit RGB, top row
// first, each row's filter chosen by the smallest sum of absolute residues,
// compressed in one pass by libdeflate. `rgb` holds width * height * 3 bytes.
// Writes `path` directly; callers that must not leave a partial file write a
// temporary name and rename it. False with `error` set when the picture is
// empty or the file cannot be written completely.
bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb,
                 std::string* error = nullptr);

// The same PNG in memory (empty on failure).
std::string EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t* rgb);

}  // namespace api
