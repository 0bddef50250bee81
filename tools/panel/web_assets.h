// SPDX-License-Identifier: MIT
// The page and its scripts, embedded at build time (web/ and uPlot from npm), so the panel serves
// them without reading any file.
#pragma once

#include <cstddef>

namespace panel {

struct WebAsset {
  const char* path;         // "/app.js"
  const char* contentType;  // "text/javascript; charset=utf-8"
  const unsigned char* data;
  size_t size;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

}  // namespace panel
