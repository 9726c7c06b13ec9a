// The viewer as a user starts it: a child process with its own environment,
// standard input from nowhere or from a terminal, maybe a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Child {
  int status = -1;     // exit status, or 128 + signal when killed
  std::string out, err;
  double cpuSeconds = 0;
  bool signalled = false;        // the signal or the keys went out
  bool killed = false;           // the run outlived the harness's hang guard
  bool terminalAsBefore = true;  // the terminal's modes after the run
};

struct Launch {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool terminal = false;  // standard input a terminal (else /dev/null)
  bool outputTerminal = false;  // standard output that terminal too (read into `out`)
  int signal = 0;         // sent once the file `when` exists (a capture: the wait has begun)
  std::string typed;      // typed on the terminal then
  fs::path when;
  fs::path dir;           // working directory
  long fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes (0: none): a disk that fills
  long openFileLimit = 0;  // RLIMIT_NOFILE (0: as it is)
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Child RunTorvis(const Launch& l) {
  Child c;
  fs::path outFile = l.dir / ".stdout", errFile = l.dir / ".stderr";
  int master = -1, slave = -1;
  if (l.terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return c;
  termios before{};
  if (master >= 0) tcgetattr(master, &before);
  pid_t pid = fork();
  if (pid == 0) {
    if (l.terminal) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(l.outputTerminal ? slave : o, 1);
    dup2(e, 2);
    if (chdir(l.dir.c_str()) != 0) _exit(120);
    if (l.fileSizeLimit > 0) {
      rlimit r{rlim_t(l.fileSizeLimit), rlim_t(l.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    if (l.openFileLimit > 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      rlimit r{rlim_t(l.openFileLimit), rlim_t(l.openFileLimit)};
      setrlimit(RLIMIT_NOFILE, &r);
    }
    for (const auto& [k, v] : l.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    std::string bin = TORVIS_VIEWER_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> args = l.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  if (slave >= 0) close(slave);
  const int child = int(syscall(SYS_pidfd_open, pid, 0));
  auto start = Clock::now();
  bool signalled = false;
  struct rusage usage{};
  int raw = 0;
  std::string shown;  // what the terminal received
  for (;;) {
    pid_t done = wait4(pid, &raw, WNOHANG, &usage);
    if (done == pid) break;
    auto now = Clock::now();
    std::error_code ec;
    if ((l.signal || !l.typed.empty()) && !signalled && fs::exists(l.dir / l.when, ec)) {
      if (l.signal) kill(pid, l.signal);
      if (!l.typed.empty() && write(master, l.typed.data(), l.typed.size()) < 0) ADD_FAILURE();
      signalled = true;
    }
    // A hang guard, well short of the 99-second waits a run that ignored
    // its signal or key would sit through.
    if (!c.killed && now - start > std::chrono::seconds(60)) kill(pid, SIGKILL), c.killed = true;
    if (master >= 0) {
      char buf[256];
      fcntl(master, F_SETFL, O_NONBLOCK);
      for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
    }
    // Woken by the child's end or its output; while a signal or key waits
    // for its capture, the capture folder is looked at every 5 ms.
    pollfd wake[2] = {{child, POLLIN, 0}, {master, POLLIN, 0}};
    const bool waitingForCapture = (l.signal || !l.typed.empty()) && !signalled;
    poll(wake, master >= 0 ? 2 : 1, waitingForCapture ? 5 : 250);
  }
  if (child >= 0) close(child);
  if (master >= 0) {  // what the child wrote just before it ended
    char buf[256];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
  }
  c.signalled = signalled;
  if (master >= 0) {
    termios after{};
    tcgetattr(master, &after);
    c.terminalAsBefore = after.c_lflag == before.c_lflag;
    close(master);
  }
  c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  c.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  c.out = l.outputTerminal ? shown : Slurp(outFile);
  c.err = Slurp(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return c;
}

std::string SolidTga(int w, int h, char b, char g, char r) {
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = char(w), t[13] = char(w >> 8), t[14] = char(h), t[15] = char(h >> 8), t[16] = 24;
  for (int i = 0; i < w * h; ++i) t += std::string{b, g, r};
  return t;
}

class ViewerProcess : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("torvis-process-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "pics");
    fs::create_directories(dir_ / "tmp");
    for (const char* n : {"pics/b.tga", "pics/a.tga", "pics/c.tga"})
      std::ofstream(dir_ / n, std::ios::binary) << SolidTga(32, 16, 0, char(200), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  Launch Base(std::vector<std::string> args) {
    Launch l;
    l.args = std::move(args);
    l.dir = dir_;
    l.env = {{"TORVIS_SCREEN", "none"}, {"TMP", (dir_ / "tmp").string()}};
    return l;
  }
  fs::path dir_;
};

TEST_F(ViewerProcess, HelpAndVersionAreTheHostsConventions) {
  Child bare = RunTorvis(Base({}));
  for (const char* ask : {"--help", "-h"}) {
    Child c = RunTorvis(Base({ask}));
    EXPECT_EQ(c.status, 0) << ask;
    EXPECT_EQ(c.out, bare.out) << ask;  // banner, version line, usage text
    EXPECT_NE(c.out.find("USEAGE: TORVIS <source file>"), std::string::npos);
  }
  Child v = RunTorvis(Base({"--version"}));
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find("Version"), std::string::npos);
  EXPECT_EQ(v.out.find("USEAGE"), std::string::npos);
  // That line alone, without the blank line the DOS program prints before it.
  EXPECT_EQ(v.out, "DOS - File to screen software deompression utility Version 4.0\n");
}

// The names a shell expanded are one pattern's run: numbered in order,
// messages as for the pattern, status 18; the DOS pattern gives the same.
TEST_F(ViewerProcess, AShellExpansionIsViewedLikeTheDosPattern) {
  Launch shell = Base({"pics/b.tga", "pics/a.tga", "pics/c.tga", "/T0"});
  shell.env["TORVIS_SCREEN"] = "png:shots";
  Child c = RunTorvis(shell);
  EXPECT_EQ(c.status, 18) << c.err;
  EXPECT_NE(c.out.find("Viewing image file pics/b.tga to VGA screen"), std::string::npos);
  EXPECT_LT(c.out.find("pics/b.tga"), c.out.find("pics/a.tga"));
  for (const char* shot : {"001-b.tga.png", "002-a.tga.png", "003-c.tga.png"})
    EXPECT_TRUE(fs::exists(dir_ / "shots" / shot)) << shot;

  Launch dos = Base({"pics/*.tga", "/T0"});
  Child d = RunTorvis(dos);
  EXPECT_EQ(d.status, 18);
  // Absolute names begin with '/' as options do; existing files are names.
  Launch absolute = Base({(dir_ / "pics/a.tga").string(), (dir_ / "pics/c.tga").string(), "/T0"});
  Child a = RunTorvis(absolute);
  EXPECT_EQ(a.status, 18);
  EXPECT_NE(a.out.find("Viewing image file " + (dir_ / "pics/c.tga").string()), std::string::npos);
  // One name and a missing one: the DOS program's own rule, the rest ignored.
  Child one = RunTorvis(Base({"pics/a.tga", "pics/none.tga", "/T0"}));
  EXPECT_EQ(one.status, 18);
  EXPECT_EQ(one.out.find("Viewing image file pics/a.tga"), one.out.rfind("Viewing image file"));
}

TEST_F(ViewerProcess, ACaptureDirectoryThatCannotBeWrittenStopsTheRunFirst) {
  std::ofstream(dir_ / "plain") << "x";
  for (std::string where : {std::string("/proc"), (dir_ / "plain").string(), (dir_ / "plain/sub").string()}) {
    Launch l = Base({"pics/a.tga", "/T0"});
    l.env["TORVIS_SCREEN"] = "png:" + where;
    Child c = RunTorvis(l);
    EXPECT_EQ(c.status, 2) << where;
    EXPECT_EQ(c.out, "") << where;
    EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
    EXPECT_NE(c.err.find(where), std::string::npos) << c.err;
  }
}

// A wait with no window and no terminal has no one to look: it passes at
// once (a 99-second one would outlast the harness's guard). With a terminal
// it runs its time, sleeping, and a key or a signal ends it.
TEST_F(ViewerProcess, WaitsPassWithoutATerminalAndSleepWithOne) {
  Child quick = RunTorvis(Base({"pics/a.tga", "/T99"}));
  EXPECT_EQ(quick.status, 18);
  EXPECT_FALSE(quick.killed);

  Launch none = Base({"pics/a.tga", "/T0"});
  none.terminal = true;
  Child unwaited = RunTorvis(none);
  Launch waiting = Base({"pics/a.tga", "/T2"});
  waiting.terminal = true;
  auto start = Clock::now();
  Child slept = RunTorvis(waiting);
  EXPECT_EQ(slept.status, 18);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
  // A spinning wait costs the processor the wait's length (each run's own
  // start-up is in both figures).
  EXPECT_LT(slept.cpuSeconds - unwaited.cpuSeconds, 1.0) << slept.cpuSeconds << " " << unwaited.cpuSeconds;
  EXPECT_TRUE(slept.terminalAsBefore);

  // A key typed on the terminal once the wait has begun answers it.
  Launch typed = Base({"pics/a.tga", "/T99"});
  typed.env["TORVIS_SCREEN"] = "png:shots";
  typed.terminal = true;
  typed.typed = "x";
  typed.when = "shots/001-a.tga.png";
  Child answered = RunTorvis(typed);
  EXPECT_TRUE(answered.signalled);
  EXPECT_EQ(answered.status, 18);
  EXPECT_FALSE(answered.killed);
}

TEST_F(ViewerProcess, SignalsEndTheRunWithTheirStatus) {
  for (int sig : {SIGINT, SIGTERM}) {
    Launch l = Base({"pics/*.tga", "/T99"});
    l.env["TORVIS_SCREEN"] = "png:shots";
    l.terminal = true;
    l.signal = sig;
    l.when = "shots/001-a.tga.png";  // during the first picture's wait
    Child c = RunTorvis(l);
    EXPECT_TRUE(c.signalled);
    EXPECT_EQ(c.status, 128 + sig);
    EXPECT_FALSE(c.killed);
    EXPECT_EQ(c.out.find("b.tga"), std::string::npos);  // no further file
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    EXPECT_TRUE(c.terminalAsBefore);
  }
}

// What the DOS program passes over in silence is named on standard error;
// its own output stays as it is.
TEST_F(ViewerProcess, ArgumentsTheProgramPassesOverAreNamed) {
  fs::create_directories(dir_ / "folder");
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string out;                // in standard output
    std::vector<std::string> err;   // the lines of standard error
  };
  const Case cases[] = {
      {{"folder", "/T0"}, "TORVIS: no such file folder\n", {"torvis: folder: is a directory"}},
      {{"pipe", "/T0"}, "TORVIS: no such file pipe\n", {"torvis: pipe: not a regular file"}},
      {{"/dev/null", "/T0"}, "TORVIS: no such file /dev/null\n", {"torvis: /dev/null: not a regular file"}},
      {{"pics/a.tga", "typo.tga", "pics/b.tga", "/T0", "folder"},
       "Viewing image file pics/a.tga to VGA screen",
       {"torvis: typo.tga: no such file; ignored",
        "torvis: pics/b.tga: ignored (several names are viewed together only when each is a file)",
        "torvis: folder: is a directory; ignored"}},
      // An option before the name: the DOS program takes it for the pattern.
      {{"/T0", "pics/a.tga"}, "TORVIS: no such file /T0\n",
       {"torvis: pics/a.tga: ignored (only the first argument names the pictures)"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    Child c = RunTorvis(Base(k.args));
    EXPECT_NE(c.out.find(k.out), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("pics/b.tga"), std::string::npos);
    std::string lines;
    for (const std::string& e : k.err) lines += e + "\n";
    EXPECT_EQ(c.err, lines);
  }
}

// On a terminal the prompt after the run starts on its own line: the DOS
// output ends in mid-line after a picture; a file or pipe gets it unchanged.
TEST_F(ViewerProcess, ARunOnATerminalEndsItsLastLine) {
  Launch l = Base({"pics/a.tga", "/T0"});
  l.terminal = l.outputTerminal = true;
  Child shown = RunTorvis(l);
  EXPECT_EQ(shown.status, 18);
  ASSERT_GE(shown.out.size(), 8u);
  EXPECT_EQ(shown.out.substr(shown.out.size() - 8), "screen\r\n");  // the terminal's own line end
  Child piped = RunTorvis(Base({"pics/a.tga", "/T0"}));
  ASSERT_GE(piped.out.size(), 6u);
  EXPECT_EQ(piped.out.substr(piped.out.size() - 6), "screen");
  // Output that ends its line is not given a second one.
  Launch missing = Base({"none.tga"});
  missing.terminal = missing.outputTerminal = true;
  EXPECT_EQ(RunTorvis(missing).out, "TORVIS: no such file none.tga\r\n");
}

}  // namespace

// A 24-bit 400 x 300 picture: on a 256-colour card without EMS or XMS it
// goes through two swap files, 352 KB loaded and 118 KB reduced.
std::string Photo() {
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = char(400 & 0xFF), t[13] = char(400 >> 8), t[14] = char(300 & 0xFF), t[15] = char(300 >> 8), t[16] = 24;
  t[17] = 0x20;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) t += {char(x), char(y), char(x ^ y)};
  return t;
}

// A TMP that fills: the view fails with the swap file's code, standard error
// says why in one line, and the run does not end as a good one.
TEST_F(ViewerProcess, AFullTmpEndsTheViewWithItsCauseInWords) {
  std::ofstream(dir_ / "pics/photo.tga", std::ios::binary) << Photo();
  Launch l = Base({"pics/photo.tga", "/T0"});
  l.env["TORVIS_MACHINE"] = "hicolor=no,ems=0,xms=0";
  l.fileSizeLimit = 200000;
  Child c = RunTorvis(l);
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("ERROR -5 VIEWING IMAGE FILE photo.tga"), std::string::npos) << c.out;
  EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
  EXPECT_NE(c.err.find("TMP (" + (dir_ / "tmp").string() + "): the file size limit is reached: 352 KB needed for the picture"),
            std::string::npos)
      << c.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  // With room, the same run is a good one.
  l.fileSizeLimit = 0;
  Child good = RunTorvis(l);
  EXPECT_EQ(good.status, 18) << good.err;
  EXPECT_EQ(good.err, "");
}

// Captures go through a temporary and a rename: one that cannot be written
// is said once with its path, an older capture of the name stays whole, no
// partial file is left, and the run ends with status 1. Names never carry
// the directory of a file from a list that spans several.
TEST_F(ViewerProcess, ALostCaptureIsSaidAndAnOlderOneStays) {
  fs::create_directories(dir_ / "shots");
  const std::string older = "an older capture";
  std::ofstream(dir_ / "shots/001-a.tga.png") << older;
  Launch l = Base({"pics/a.tga", "pics/b.tga", "/T0"});
  l.env["TORVIS_SCREEN"] = "png:shots";
  l.fileSizeLimit = 1000;  // smaller than any screen's PNG
  Child c = RunTorvis(l);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 2) << c.err;
  EXPECT_NE(c.err.find("shots/001-a.tga.png"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("shots/002-b.tga.png"), std::string::npos) << c.err;
  EXPECT_EQ(Slurp(dir_ / "shots/001-a.tga.png"), older);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir_ / "shots")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"001-a.tga.png"});

  fs::create_directories(dir_ / "other");
  std::ofstream(dir_ / "other/d.tga", std::ios::binary) << SolidTga(8, 8, 0, 0, char(200));
  Launch spanning = Base({"pics/a.tga", "other/d.tga", "/T0"});
  spanning.env["TORVIS_SCREEN"] = "png:shots";
  Child s = RunTorvis(spanning);
  EXPECT_EQ(s.status, 18) << s.err;
  EXPECT_EQ(s.err, "");
  EXPECT_NE(Slurp(dir_ / "shots/001-a.tga.png"), older);
  EXPECT_TRUE(fs::exists(dir_ / "shots/002-d.tga.png"));
}

// What killed runs left is removed at the next start: swap files in TMP and
// partial captures no living owner holds. One a living run holds stays.
TEST_F(ViewerProcess, LeftoversOfDeadRunsAreRemovedAtStart) {
  fs::create_directories(dir_ / "shots");
  auto leave = [](const fs::path& p) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0) << p;
    EXPECT_EQ(write(fd, "rows", 4), 4);
    return fd;
  };
  close(leave(dir_ / "tmp/VX001234"));
  close(leave(dir_ / "shots/.001-a.tga.png.part-99999-0"));
  const int held = leave(dir_ / "tmp/VX005678");
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);  // as a living viewer holds its own
  std::ofstream(dir_ / "tmp/VX-notes.txt") << "a user's file";

  Launch l = Base({"pics/a.tga", "/T0"});
  l.env["TORVIS_SCREEN"] = "png:shots";
  Child c = RunTorvis(l);
  close(held);
  EXPECT_EQ(c.status, 18) << c.err;
  EXPECT_FALSE(fs::exists(dir_ / "tmp/VX001234"));
  EXPECT_FALSE(fs::exists(dir_ / "shots/.001-a.tga.png.part-99999-0"));
  EXPECT_TRUE(fs::exists(dir_ / "tmp/VX005678"));
  EXPECT_TRUE(fs::exists(dir_ / "tmp/VX-notes.txt"));
}

// A window asked for with no display is a bad setting: one line, status 2,
// nothing run.
TEST_F(ViewerProcess, AWindowWithoutADisplayIsRefused) {
  Launch l = Base({"pics/a.tga", "/T0"});
  l.env["TORVIS_SCREEN"] = "window";
  l.env["DISPLAY"] = "";
  l.env["WAYLAND_DISPLAY"] = "";
  Child c = RunTorvis(l);
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
  EXPECT_NE(c.err.find("TORVIS_SCREEN: window needs a display"), std::string::npos) << c.err;
}

// Few open files: the viewer runs with what there is, and where even that
// is too few it says so instead of "no such file" alone.
TEST_F(ViewerProcess, FewOpenFilesAreUsedOrTheRealCauseIsSaid) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' run-time needs descriptors of its own";
#endif
  Launch l = Base({"pics/a.tga", "/T0"});
  l.openFileLimit = 5;
  Child c = RunTorvis(l);
  EXPECT_EQ(c.status, 18) << c.err;
  EXPECT_NE(c.out.find("Viewing image file pics/a.tga"), std::string::npos) << c.out;
  l.openFileLimit = 4;
  Child starved = RunTorvis(l);
  EXPECT_EQ(starved.status, 4);  // DOS: too many open files
  EXPECT_NE(starved.err.find("too many files are open"), std::string::npos) << starved.err;
}
