#include "readers/png_reference.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

bool ReadReferencePng(const std::string& path, ReferencePicture& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = int(image.width);
  out.height = int(image.height);
  out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

std::vector<ManifestRow> ManifestRows(const std::string& folder) {
  std::vector<ManifestRow> rows;
  std::set<std::string> seen;
  std::ifstream in(std::string(TORVIS_CORPUS_DIR) + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) cells.push_back(cell);
    if (cells.size() < 7 || cells[0].rfind(folder, 0) != 0 || !seen.insert(cells[0]).second) continue;
    ManifestRow r;
    r.file = cells[0];
    r.format = std::stoi(cells[1]);
    r.width = std::stoi(cells[2]);
    r.height = std::stoi(cells[3]);
    r.bpp = std::stoi(cells[4]);
    r.reference = cells[5];
    r.compare = cells[6];
    r.note = cells.size() > 8 ? cells[8] : "";
    rows.push_back(r);
  }
  return rows;
}
