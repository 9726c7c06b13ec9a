#include "support/corpus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

std::string CorpusPath(const std::string& file) { return std::string(TORVIS_CORPUS_DIR) + "/" + file; }

std::string CorpusDosPath(const std::string& file, char drive) {
  std::string p = std::string(1, drive) + ":\\" + file;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

namespace {

void ReportMissing(const std::string& file) {
  ADD_FAILURE() << "corpus file missing or unreadable: " << CorpusPath(file);
}

}  // namespace

bool CorpusHas(const std::string& file) {
  std::ifstream in(CorpusPath(file), std::ios::binary);
  if (in) return true;
  ReportMissing(file);
  return false;
}

bool ReadCorpusFile(const std::string& file, std::string& bytes) {
  std::ifstream in(CorpusPath(file), std::ios::binary);
  if (!in) {
    ReportMissing(file);
    bytes.clear();
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  bytes = ss.str();
  return true;
}

std::vector<ManifestRow> ReadManifest(const std::string& name) {
  std::vector<ManifestRow> rows;
  std::string text;
  if (!ReadCorpusFile(name, text)) return rows;
  std::stringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    if (f.size() < 7) continue;
    ManifestRow r;
    r.file = f[0], r.format = std::stoi(f[1]), r.width = std::stoi(f[2]), r.height = std::stoi(f[3]);
    r.bpp = std::stoi(f[4]), r.reference = f[5], r.compare = f[6];
    r.source = f.size() > 7 ? f[7] : "";
    r.note = f.size() > 8 ? f[8] : "";
    rows.push_back(r);
  }
  return rows;
}

std::vector<ManifestRow> AllManifestRows() {
  std::vector<ManifestRow> rows = ReadManifest("MANIFEST.tsv");
  for (ManifestRow& r : ReadManifest("MANIFEST.vorn_jtif.tsv")) rows.push_back(std::move(r));
  return rows;
}

std::string CorpusBytes(const std::string& file) {
  std::string bytes;
  ReadCorpusFile(file, bytes);
  return bytes;
}

std::vector<ManifestRow> ManifestRows(const std::string& folder) {
  std::vector<ManifestRow> rows;
  std::set<std::string> seen;
  for (ManifestRow& r : ReadManifest("MANIFEST.tsv"))
    if (r.file.rfind(folder, 0) == 0 && seen.insert(r.file).second) rows.push_back(std::move(r));
  return rows;
}
