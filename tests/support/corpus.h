#pragma once
// The project's image corpus (tests/corpus): host paths, file bytes and the
// manifests. A corpus file that is missing or unreadable is one test failure
// naming it, never a crash further on.
#include <string>
#include <vector>

// The host path of a file given relative to the corpus folder.
std::string CorpusPath(const std::string& file);

// The DOS path of a corpus file on a drive mapped with TestMachine::MapCorpus.
std::string CorpusDosPath(const std::string& file, char drive = 'D');

// True when the file can be read; otherwise records one failure naming it.
bool CorpusHas(const std::string& file);

// The file's bytes; false (and one failure naming it) when it cannot be read.
bool ReadCorpusFile(const std::string& file, std::string& bytes);

// One row of a manifest: file, format, width, height, bpp, reference,
// compare, source, note.
struct ManifestRow {
  std::string file, reference, compare, source, note;
  int format = 0, width = 0, height = 0, bpp = 0;
};

// Every row of a manifest (`MANIFEST.tsv`, `MANIFEST.vorn_jtif.tsv`); a
// manifest that cannot be read is one failure naming it and no rows.
std::vector<ManifestRow> ReadManifest(const std::string& name);

// A JPEG row whose frame only the plane decoder reads (its note says so):
// the period engine's set-up and band walk keep refusing it.
inline bool PlaneFrameRow(const ManifestRow& row) {
  return row.note.find("whole component planes") != std::string::npos;
}

// Every row of both manifests, MANIFEST.tsv first.
std::vector<ManifestRow> AllManifestRows();

// The file's bytes, or nothing (and one failure naming it) when it cannot be
// read.
std::string CorpusBytes(const std::string& file);

// The rows of MANIFEST.tsv whose file lies under `folder` (e.g. "tga/"),
// each file once.
std::vector<ManifestRow> ManifestRows(const std::string& folder);
