#include "viewer/loop.h"

#include <new>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/system.h"
#include "viewer/messages.h"
#include "viewer/program.h"

std::string DirectoryPrefix(const std::string& pattern) {
  size_t cut = pattern.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
}

int16_t WaitSecondsOrKey(int16_t seconds) {
  int32_t deadline = int32_t(platform::ClockMs() + uint32_t(int32_t(seconds) * 1000));
  bool keyPressed = false;
  for (;;) {
    if (platform::BreakRequested()) return 1;
    if (int32_t(platform::ClockMs()) >= deadline) return 1;
    if (keyPressed) return 1;
    platform::Regs r;
    r.setAh(0x01);
    platform::Int86(0x16, r);
    if (!r.zero()) {
      r = {};
      platform::Int86(0x16, r);  // 00h: take the key
      keyPressed = true;
    }
  }
}

namespace {

void SoundBell() {
  platform::Regs r;
  r.setAh(0x06);
  r.setDl(7);
  platform::Int86(0x21, r);
}

void PrintErrorLines(StatusCode code, const std::string& name) {
  PrintBanner(4);
  PrintVersionLine();
  platform::ConsolePrintf("ERROR %d VIEWING IMAGE FILE %s\n", int(code), name.c_str());
}

// A failure the host caused (a full TMP, a file the host could not read)
// is said in words on the host's standard error, once; the DOS lines stay.
// Said, but the file is one the loop passes over as ever.
void ReportHostCause(const std::string& name, std::string cause) {
  if (cause.empty()) cause = platform::LastFileFailure();
  if (!cause.empty()) platform::NoticeToHost(name + ": " + cause);
}

void ViewOneFile(Program& program, const std::string& prefix, const std::string& name) {
  std::string fullPath = prefix + name;
  platform::AnnounceView(program.fileNumber, name);
  platform::ClearFileFailure();
  platform::TakeHostProblem();
  uint8_t format = 0;
  StatusCode found = IdentifyFor(program, fullPath, format);
  if (platform::BreakRequested()) return;
  if (found != STATUS_OK) {
    RestoreVideoModeFor(program);
    PrintErrorLines(found, name);
    platform::ConsolePrintf("TORVIS: error opening file %s\n", name.c_str());
    SoundBell();
    if (found == STATUS_CANNOT_OPEN || found == STATUS_SHORT_READ) ReportHostCause(name, platform::TakeHostProblem());
    return;
  }
  bool targa = program.settings.outputDevice == OUTPUT_TARGA;
  if (!targa) RestoreVideoModeFor(program);
  PrintBanner(4);
  PrintVersionLine();
  if (targa) platform::ConsolePrintf("Viewing image file %s to TARGA screen", name.c_str());
  else platform::ConsolePrintf("Viewing image file %s to VGA screen", fullPath.c_str());
  StatusCode viewed = STATUS_NO_MEMORY;
  try {
    viewed = ViewFor(program, format, fullPath);
  } catch (const std::bad_alloc&) {
    // The host's own memory (not the PC's) gave out inside the view: the
    // view fails for want of memory, and the run goes on.
    platform::NoteHostProblem("not enough memory on this computer");
  }
  if (platform::BreakRequested()) {
    // Abandoned: the view has released what it held; say nothing more.
  } else if (viewed == STATUS_OK) {
    platform::AnnounceWait(program.fileNumber, name, targa);
    WaitSecondsOrKey(program.settings.displaySeconds);
  } else {
    // A view the host failed shows the message on the text screen, never
    // what part of the picture had been drawn.
    std::string cause = platform::TakeHostProblem();
    if (!cause.empty()) RestoreVideoModeFor(program);
    PrintErrorLines(viewed, name);
    if (!cause.empty()) platform::ReportToHost(name + ": " + cause);
    platform::AnnounceWait(program.fileNumber, name, false);
    WaitSecondsOrKey(2);
  }
  RestoreVideoModeFor(program);
}

}  // namespace

int ViewMatchingFiles(Program& program, const std::string& pattern) {
  std::string prefix = DirectoryPrefix(pattern);
  // DOS fills the find record in the program's own memory.
  auto* record = static_cast<uint8_t*>(platform::FarAlloc(platform::kFindRecordBytes));
  if (!record) return 8;  // DOS: not enough memory
  std::string name;
  platform::ClearFileFailure();
  uint16_t error = platform::FindFirstFile(pattern, 0, record, name);
  if (error != 0) {
    platform::ConsolePrintf("TORVIS: no such file %s\n", pattern.c_str());
    // A search the host refused (too many open files) is no missing file.
    if (std::string cause = platform::LastFileFailure(); !cause.empty())
      platform::ReportToHost("cannot search " + pattern + ": " + cause);
    platform::FarFree(record);
    return error;
  }
  while (error == 0 && !platform::BreakRequested()) {
    ++program.fileNumber;
    ViewOneFile(program, prefix, name);
    error = platform::FindNextFile(record, name);
  }
  platform::FarFree(record);
  return error;
}
