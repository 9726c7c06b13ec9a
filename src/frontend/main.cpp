#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/host.h"
#include "frontend/interrupts.h"
#include "frontend/screens.h"
#include "frontend/terminal.h"
#include "frontend/targa_check.h"
#include "api/session.h"
#include "platform/current.h"
#include "viewer/messages.h"
#include "viewer/program.h"

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a file size limit shows as a write that fails
  auto m = frontend::MachineFromEnvironment();
  if (!m) return 2;
  int threads = 1;
  std::string error;
  if (!api::ReadThreadSetting(std::getenv("TORVIS_THREADS"), api::DefaultDecodeThreads(), threads, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  api::SetDecodeThreads(threads);
  std::vector<std::string> args(argv, argv + argc);
  switch (frontend::HostRequestOf(args)) {
    case frontend::HostRequest::kHelp:
      ViewerMain(1, argv);  // a bare start: banner, version line and usage text
      return 0;
    case frontend::HostRequest::kVersion:
      // The host's convention: the line alone, without the DOS blank line.
      std::printf("%s\n", kVersionText);
      return 0;
    case frontend::HostRequest::kRun:
      break;
  }
  frontend::ScreenSettings screens;
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  bool display = set("DISPLAY") || set("WAYLAND_DISPLAY");
  if (!frontend::ParseScreenSettings(std::getenv("TORVIS_SCREEN"), display, screens, error) ||
      (!screens.pngDir.empty() && !frontend::PrepareCaptureDirectory(screens.pngDir, error))) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }

  std::string targa = frontend::TargaSettingsWarning(m->config(), m->environment, argc, argv);
  if (!targa.empty()) std::fprintf(stderr, "%s\n", targa.c_str());

  // A pattern the shell expanded is viewed as the DOS pattern it was.
  frontend::ExpandedPattern expanded;
  if (frontend::ExpandedPatternOf(args, expanded)) {
    m->dos().SetExpandedPattern(expanded.pattern, expanded.names);
    args.erase(args.begin() + 1, args.begin() + 1 + long(expanded.sources));
    args.insert(args.begin() + 1, expanded.pattern);
  }
  for (const std::string& note : frontend::IgnoredArgumentNotes(args)) std::fprintf(stderr, "%s\n", note.c_str());
  // The shell's prompt starts on a line of its own after the run.
  char lastOutput = '\n';
  m->consoleSink = [&lastOutput, sink = m->consoleSink](std::string_view text) {
    sink(text);
    for (char c : text)
      if (c != '\a') lastOutput = c;
  };
  std::vector<char*> dosArgv;
  for (std::string& a : args) dosArgv.push_back(a.data());
  dosArgv.push_back(nullptr);

  // Swap files of earlier runs that were killed: no living owner holds them.
  {
    const std::string* tmp = m->GetEnv("TMP");
    const auto dir = m->dos().HostPath(tmp && !tmp->empty() ? *tmp : ".");
    if (!dir.empty()) machine::Dos::RemoveAbandonedTempFiles(dir, "VX");
  }
  m->onHostMessage = [](const std::string& line) { std::fprintf(stderr, "torvis: %s\n", line.c_str()); };

  int status;
  {
    frontend::InterruptHandlers interrupts(*m);
    auto output = frontend::AttachScreens(*m, screens);
    // A window asked for and not to be had is a bad setting, not a headless run.
    if (screens.window && !output->showsWindow()) return 2;
    std::unique_ptr<frontend::HostKeys> keys;
    if (!output->showsWindow()) keys = frontend::HostKeys::Attach(*m);
    status = ViewerMain(int(args.size()), dosArgv.data());
    keys.reset();
    const size_t lost = output->lostCaptures();
    output.reset();
    // A swap file still there belongs to a view that was cut short.
    m->dos().RemoveTempFiles();
    // A run the host let down (a full TMP, screens not saved) does not end
    // as a good one does.
    if (status == 18 && (lost > 0 || m->HostMessageCount() > 0)) status = 1;
    if (m->BreakRequested()) {
      int caught = frontend::InterruptHandlers::Caught();
      status = frontend::InterruptedExitStatus(caught ? caught : SIGINT);
    }
  }
  if (lastOutput != '\n' && isatty(STDOUT_FILENO)) std::fputc('\n', stdout);
  const std::string note = args.size() > 1 ? frontend::PatternNote(args[1]) : std::string();
  if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
  platform::SetCurrentMachine(nullptr);
  return status;
}
