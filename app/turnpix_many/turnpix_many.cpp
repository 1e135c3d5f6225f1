// turnpix-many: rotates many images in parallel with the turnpix installed
// beside it. Each input runs in a directory of its own inside OUTDIR, since
// turnpix always writes rotated.tif in its working directory, and its result
// moves to OUTDIR/NAME.tif by a rename once it is on the disk, NAME being the
// input's file name without its extension. A failure is reported on
// standard error with the input's name as given and turnpix's last line; the
// others go on, the batch ends with a line of what it came to, and the exit
// status is 1. SIGINT, SIGTERM and SIGHUP stop new work, end the running
// ones (SIGTERM, then SIGKILL after 2 s or at a second stop), remove every
// working directory and end the process by the signal.
//
//   turnpix-many [-j JOBS] ANGLE FUNCTION [MASK] -o OUTDIR FILE...
//   turnpix-many -h | --help
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "leading_integer.h"
#include "memory_refusal.h"

namespace {

constexpr const char* me = "turnpix-many";
constexpr int status_usage = 2;

// How long the running work has to end after SIGTERM before SIGKILL.
constexpr long stop_grace_ms = 2000;

void print_usage(std::FILE* to) {
  std::fprintf(to, "Usage: %s [-j JOBS] ANGLE FUNCTION [MASK] -o OUTDIR FILE...\n", me);
}

int usage() {
  print_usage(stderr);
  return status_usage;
}

// Asked for, the usage is the answer, not a refusal.
[[noreturn]] void help() {
  print_usage(stdout);
  std::exit(0);
}

struct Batch {
  std::vector<std::string> turnpix_arguments;  // ANGLE FUNCTION [MASK]
  std::string outdir;
  std::vector<std::string> files;
  unsigned jobs = 0;
};

// What an option's value is: the rest of the word (-j4) or the next word
// (-j 4); null where there is none.
const char* option_value(int argc, char* argv[], int& at) {
  if (argv[at][2] != '\0') return argv[at] + 2;
  if (at + 1 >= argc) return nullptr;
  return argv[++at];
}

bool looks_negative(const char* word) { return word[0] == '-' && std::isdigit(word[1]) != 0; }

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", me, why.c_str());
  std::exit(usage());
}

// The options, -j and -o, may come anywhere before "--", their values in the
// same word or the next; a word such as -90 is an angle, not an option. The
// operands before -o are ANGLE FUNCTION [MASK], and FILEs follow it; with
// -o first, the third operand is a MASK when it is 0 or 1, as it is when it
// comes before -o, so that "-o out 30 2 1" is a batch without files rather
// than one of a file named 1 (./1 names that). After ANGLE FUNCTION [MASK],
// any other word is a FILE, whatever it looks like. False for the usage
// alone; the FILEs may be none, which the caller says.
bool read_command_line(int argc, char* argv[], Batch& batch) {
  bool have_outdir = false;
  bool options_end = false;
  std::vector<std::string> before_outdir;
  std::vector<std::string> after_outdir;
  for (int at = 1; at < argc; ++at) {
    const char* word = argv[at];
    // The first "--" ends the options wherever it comes and is no file: a
    // script puts it before a glob.
    if (!options_end && std::strcmp(word, "--") == 0) {
      options_end = true;
      continue;
    }
    // As in the synopsis, what follows -o OUTDIR after ANGLE FUNCTION [MASK] are
    // files, even a word that reads as an option.
    const bool in_files = have_outdir && (before_outdir.size() >= 2 ||
                                          (before_outdir.empty() && after_outdir.size() >= 2));
    if (!options_end && !in_files && word[0] == '-' && word[1] != '\0' && !looks_negative(word)) {
      if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) help();
      if (word[1] == 'o' || word[1] == 'j') {
        const char* value = option_value(argc, argv, at);
        if (value == nullptr) return false;
        if (word[1] == 'o') {
          if (have_outdir) return false;
          batch.outdir = value;
          have_outdir = true;
          continue;
        }
        char* end = nullptr;
        const unsigned long jobs = std::strtoul(value, &end, 10);
        if (*value == '\0' || *end != '\0' || value[0] == '-' || jobs == 0 || jobs > 4096) {
          refuse("-j wants a number from 1 to 4096");
        }
        batch.jobs = static_cast<unsigned>(jobs);
        continue;
      }
      refuse(std::string("unknown option ") + word);
    }
    (have_outdir ? after_outdir : before_outdir).emplace_back(word);
  }
  if (!have_outdir) return false;
  std::size_t first_file = 0;
  if (!before_outdir.empty()) {
    if (before_outdir.size() > 3) return false;
    batch.turnpix_arguments = before_outdir;
  } else {
    const auto is_mask = [](const std::string& word) { return word == "0" || word == "1"; };
    first_file = after_outdir.size() >= 3 && is_mask(after_outdir[2]) ? 3 : 2;
    if (after_outdir.size() < first_file) return false;
    batch.turnpix_arguments.assign(after_outdir.begin(),
                                   after_outdir.begin() + static_cast<long>(first_file));
  }
  batch.files.assign(after_outdir.begin() + static_cast<long>(first_file), after_outdir.end());
  return batch.turnpix_arguments.size() >= 2;
}

// turnpix's own rules for ANGLE FUNCTION [MASK], applied before any run.
void check_turnpix_arguments(const std::vector<std::string>& words) {
  if (read_leading_integer(words[0].c_str()) == 0) {
    refuse("ANGLE must be a whole number of degrees other than 0: " + words[0]);
  }
  const std::int32_t function = read_leading_integer(words[1].c_str());
  if (function != 1 && function != 2) refuse("FUNCTION must be 1 or 2: " + words[1]);
  if (words.size() == 3) {
    const std::int32_t mask = read_leading_integer(words[2].c_str());
    if (mask != 0 && mask != 1) refuse("MASK must be 0 or 1: " + words[2]);
  }
}

// Operands that end before any FILE: said with what each word was taken
// for, since a third word of 0 or 1 is the MASK.
void check_some_file(const Batch& batch) {
  if (!batch.files.empty()) return;
  const std::vector<std::string>& words = batch.turnpix_arguments;
  std::string read = "ANGLE " + words[0] + " FUNCTION " + words[1];
  if (words.size() == 3) read += " MASK " + words[2];
  refuse("no FILE after " + read);
}

// Makes `path` and each missing directory above it; the errno of the first
// that cannot be made, or 0.
int make_directories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

std::string base_name(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The name without its extension; a leading dot starts no extension.
std::string output_name(const std::string& path) {
  const std::string name = base_name(path);
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".tif";
}

// OUTDIR/NAME.tif, spelled from OUTDIR as given.
std::string output_path(const std::string& outdir, const std::string& file) {
  const bool slash = !outdir.empty() && outdir.back() == '/';
  return outdir + (slash ? "" : "/") + output_name(file);
}

// The outputs that already exist as one of the inputs, which their rename
// would replace: the same file, by device and inode, so that another
// spelling, a hard link or a symbolic link is caught, as cp catches it.
// "OUTPUT is the same file as INPUT" for each, joined by ", "; empty for none.
std::string outputs_that_are_inputs(const Batch& batch) {
  std::map<std::pair<dev_t, ino_t>, std::size_t> inputs;
  struct stat status {};
  for (std::size_t i = 0; i < batch.files.size(); ++i) {
    if (stat(batch.files[i].c_str(), &status) == 0) {
      inputs.emplace(std::pair(status.st_dev, status.st_ino), i);
    }
  }
  std::string pairs;
  for (const std::string& file : batch.files) {
    const std::string output = output_path(batch.outdir, file);
    if (stat(output.c_str(), &status) != 0) continue;
    const auto input = inputs.find({status.st_dev, status.st_ino});
    if (input == inputs.end()) continue;
    if (!pairs.empty()) pairs += ", ";
    pairs += output + " is the same file as " + batch.files[input->second];
  }
  return pairs;
}

std::string directory_of_this_program() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string self(path, static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/'));
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

void remove_directory(const std::string& directory) {
  if (DIR* listing = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((directory + "/" + name).c_str());
    }
    closedir(listing);
  }
  rmdir(directory.c_str());
}

// turnpix's last line that is not the library's frame.
std::string last_line_of(const std::string& path) {
  std::ifstream out(path);
  std::string last;
  for (std::string line; std::getline(out, line);) {
    const bool frame = line.empty() || (line.rfind("*** ", 0) == 0 && line.size() >= 7 &&
                                        line.compare(line.size() - 7, 7, " Format") == 0);
    if (!frame) last = line;
  }
  return last;
}

struct Running {
  std::size_t file;
  std::string directory;
  bool beside_others;  // other runs were going while it ran
};

// turnpix's status for a file that needs more memory than the run may use,
// which it weighs against all the machine has, whatever else runs; it ends
// with it as we ask (memory_status_variable), its words free to change.
bool refused_for_memory(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == status_refused_for_memory;
}

// One line kept up to date on a terminal, and nothing at all elsewhere.
struct ProgressLine {
  bool shown = isatty(STDERR_FILENO) == 1;
  std::size_t total = 0;
  std::size_t done = 0;
  std::size_t failed = 0;

  void clear() const {
    if (shown) std::fputs("\r\033[K", stderr);
  }
  void draw() const {
    if (!shown) return;
    std::fprintf(stderr, "\r%s: %zu/%zu done, %zu failed\033[K", me, done, total, failed);
    std::fflush(stderr);
  }
};

pid_t start(const std::string& turnpix, const Batch& batch, const std::string& file,
            const std::string& directory, const sigset_t& stops) {
  std::vector<std::string> words{turnpix, absolute(file)};
  words.insert(words.end(), batch.turnpix_arguments.begin(), batch.turnpix_arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, ".out", O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // No other descriptor of ours, or of whoever started us, reaches a run.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The run starts with no signal blocked, and the stops we wait for at
  // their default; one ignored when we started stays ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  const int failed =
      posix_spawn(&child, turnpix.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed == 0 ? child : -1;
}

std::string reason_for(int status, const std::string& directory) {
  // A crash inside the library turnpix names itself, on its last line.
  std::string last = last_line_of(directory + "/.out");
  if (WIFSIGNALED(status)) {
    if (last.rfind("turnpix: ", 0) == 0) return last;
    return "turnpix ended by signal " + std::to_string(WTERMSIG(status));
  }
  if (!last.empty()) return last;
  return "turnpix ended with status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// The stop signals a batch acts on: those not ignored when it started.
sigset_t stop_signals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&stops, number);
    }
  }
  return stops;
}

// A stop signal already pending, taken, or 0. The signals are blocked, so
// one that came during a spawn waits here rather than being lost.
int pending_stop(const sigset_t& stops) {
  const timespec now{0, 0};
  const int number = sigtimedwait(&stops, nullptr, &now);
  return number > 0 ? number : 0;
}

// Waits until a run ends or a stop signal comes, at most `timeout` (none:
// no limit); gives the stop signal, or 0.
int wait_for_an_end_or_a_stop(const sigset_t& waited, const timespec* timeout) {
  const int number =
      timeout != nullptr ? sigtimedwait(&waited, nullptr, timeout) : sigwaitinfo(&waited, nullptr);
  return number > 0 && number != SIGCHLD ? number : 0;
}

long milliseconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Ends the running work: SIGTERM, then SIGKILL for what is left after the
// grace time or at a second stop signal. Every working directory goes.
void end_running_work(std::map<pid_t, Running>& running, const sigset_t& waited) {
  for (const auto& [child, work] : running) kill(child, SIGTERM);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!running.empty()) {
    int status = 0;
    const pid_t child = waitpid(-1, &status, WNOHANG);
    if (child > 0) {
      const auto found = running.find(child);
      if (found != running.end()) {
        remove_directory(found->second.directory);
        running.erase(found);
      }
      continue;
    }
    const long left = stop_grace_ms - milliseconds_since(start);
    if (left <= 0) break;
    const timespec timeout{left / 1000, (left % 1000) * 1000000};
    if (wait_for_an_end_or_a_stop(waited, &timeout) != 0) break;  // a second stop
  }
  for (const auto& [child, work] : running) kill(child, SIGKILL);
  for (const auto& [child, work] : running) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    remove_directory(work.directory);
  }
  running.clear();
}

// Ends the process by `number`, which is blocked until its default is back.
[[noreturn]] void end_by_signal(int number) {
  std::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  std::raise(number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + number);  // where the signal is dropped, as for PID 1 of a namespace
}

// How a run ended: a result to move into OUTDIR, a failure with its reason,
// or a refusal for memory beside other runs, which is tried again alone.
struct RunEnd {
  enum class Kind { rotated, failed, retry_alone };
  Kind kind = Kind::rotated;
  std::string failure;  // for a failure, why
};

RunEnd how_it_ended(const Running& finished, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (finished.beside_others && refused_for_memory(status)) return {RunEnd::Kind::retry_alone, {}};
  return {RunEnd::Kind::failed, reason_for(status, finished.directory)};
}

// The file system offers no sync: nothing more can be done, and nothing
// has failed.
bool cannot_sync_here(int error) { return error == EINVAL || error == ENOTSUP || error == ENOSYS; }

// Commits the results of the runs that succeeded, on a thread of its own, so
// that the runs go on while the disk syncs. The runs leave their syncs to it
// (TURNPIX_CALLER_SYNCS): the results that are waiting reach the disk with
// one sync of OUTDIR's file system, which also takes the names of those
// renamed at the turn before; then they are renamed into OUTDIR. Their names
// reach the disk with the next turn's sync, or with a sync of OUTDIR where
// no other result comes for a while, and only then is each counted done.
// So runs that end together wait on the disk once, not each in turn, and
// whenever the machine stops, each output is its old self or its new whole
// self. `report` is called for each result, on that thread, with why it
// failed or "".
class Committer {
 public:
  using Report = std::function<void(std::size_t file, const std::string& failure)>;

  Committer(std::string outdir, Report report)
      : outdir_(std::move(outdir)), report_(std::move(report)), thread_([this] { work(); }) {}
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;
  ~Committer() { finish(); }

  // The result in `directory` of file `index`, for `destination`.
  void add(std::size_t index, const std::string& directory, const std::string& destination) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back({index, directory, destination});
    }
    wake_.notify_one();
  }

  // Commits what is waiting, and ends the thread.
  void finish() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finishing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Result {
    std::size_t index;
    std::string directory;
    std::string destination;
  };

  // How long renamed results wait for another to share the sync of their names.
  static constexpr std::chrono::milliseconds names_wait{100};

  void work() {
    std::vector<Result> placed;  // renamed, their names yet to reach the disk
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const auto ready = [this] { return finishing_ || !waiting_.empty(); };
      if (placed.empty()) {
        wake_.wait(lock, ready);
      } else {
        wake_.wait_for(lock, names_wait, ready);
      }
      if (waiting_.empty() && placed.empty()) return;
      std::vector<Result> taken;
      taken.swap(waiting_);
      lock.unlock();
      placed = turn(taken, placed);
      lock.lock();
    }
  }

  // One sync: of the file system where results are `taken`, which then are
  // renamed and given back; else of OUTDIR, for the names of those `placed`.
  std::vector<Result> turn(const std::vector<Result>& taken, const std::vector<Result>& placed) {
    const int directory = open(outdir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = directory < 0 ? errno : 0;
    if (error == 0 && (taken.empty() ? fsync(directory) : syncfs(directory)) != 0 &&
        !cannot_sync_here(errno)) {
      error = errno;
    }
    if (directory >= 0) close(directory);
    for (const Result& result : placed) {
      report_(result.index, error == 0 ? std::string()
                                       : "the result is in place, but " + outdir_ +
                                             " could not be synced: " + std::strerror(error));
    }
    std::vector<Result> renamed;
    for (const Result& result : taken) {
      const std::string from = result.directory + "/rotated.tif";
      if (error != 0) {
        report_(result.index,
                std::string("cannot sync the result to the disk: ") + std::strerror(error));
      } else if (std::rename(from.c_str(), result.destination.c_str()) == 0) {
        renamed.push_back(result);
      } else {
        report_(result.index,
                "cannot move the result to " + result.destination + ": " + std::strerror(errno));
      }
      remove_directory(result.directory);
    }
    return renamed;
  }

  const std::string outdir_;
  const Report report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Result> waiting_;
  bool finishing_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

// Runs the batch's files, at most `jobs` at once, and after them each run
// refused for memory beside others by itself; reports each failure and keeps
// the progress line. The stop signals and SIGCHLD are blocked.
class Scheduler {
 public:
  Scheduler(const Batch& batch, std::string turnpix, std::string outdir, const sigset_t& stops,
            const sigset_t& waited)
      : batch_(batch),
        turnpix_(std::move(turnpix)),
        outdir_(std::move(outdir)),
        stops_(stops),
        waited_(waited) {
    progress_.total = batch.files.size();
  }

  // Until every file is done, or a stop signal comes: the running work is
  // then ended and the signal given; 0 otherwise. The results of the runs
  // that succeeded are committed either way.
  int run() {
    progress_.draw();
    const int stop = run_until_done_or_stopped();
    if (stop != 0) end_running_work(running_, waited_);
    committer_.finish();
    progress_.clear();
    if (stop == 0) report_summary();
    return stop;
  }

  std::size_t failed() const { return progress_.failed; }

 private:
  int run_until_done_or_stopped() {
    while (next_ < batch_.files.size() || !running_.empty() || !alone_.empty()) {
      int stop = start_what_may_start();
      // A stop that came while the last run started is seen before its result moves.
      if (stop != 0 || (stop = pending_stop(stops_)) != 0) return stop;
      if (running_.empty()) continue;
      if ((stop = settle_what_has_ended()) != 0) return stop;
    }
    return 0;
  }

  // Starts what may run now: nothing beside a run tried again alone, and
  // nothing new until the retries have run, each by itself. Gives a stop
  // signal that came, or 0.
  int start_what_may_start() {
    int stop = 0;
    if (retrying_) return stop;
    if (!alone_.empty()) {
      if (running_.empty() && (stop = pending_stop(stops_)) == 0) {
        launch(alone_.front());
        alone_.pop_front();
        retrying_ = !running_.empty();
      }
      return stop;
    }
    while (next_ < batch_.files.size() && running_.size() < batch_.jobs &&
           (stop = pending_stop(stops_)) == 0) {
      launch(next_++);
    }
    return stop;
  }

  // Waits for a run to end, then settles every run that has ended before
  // another starts: one that has ended ran beside none started after it.
  // Gives a stop signal that came, or 0.
  int settle_what_has_ended() {
    bool settled = false;
    for (;;) {
      int stop = pending_stop(stops_);
      if (stop != 0) return stop;
      int status = 0;
      const pid_t child = waitpid(-1, &status, WNOHANG);
      if (child <= 0) {
        if (settled) return 0;
        if ((stop = wait_for_an_end_or_a_stop(waited_, nullptr)) != 0) return stop;
        continue;
      }
      const auto found = running_.find(child);
      if (found == running_.end()) continue;
      const Running finished = found->second;
      running_.erase(found);
      if (running_.empty()) retrying_ = false;
      settle(finished, status);
      settled = true;
    }
  }

  // Starts file `index`; where it cannot, says so and counts a failure.
  void launch(std::size_t index) {
    std::string directory = outdir_ + "/.turnpix-many.XXXXXX";
    if (mkdtemp(directory.data()) == nullptr) {
      report_done(index, std::string("cannot make a working directory: ") + std::strerror(errno));
      return;
    }
    const pid_t child = start(turnpix_, batch_, batch_.files[index], directory, stops_);
    if (child < 0) {
      remove_directory(directory);
      report_done(index, "cannot start turnpix");
      return;
    }
    for (auto& [pid, other] : running_) other.beside_others = true;
    running_[child] = Running{index, directory, !running_.empty()};
  }

  void settle(const Running& finished, int status) {
    const RunEnd end = how_it_ended(finished, status);
    if (end.kind == RunEnd::Kind::rotated) {
      committer_.add(finished.file, finished.directory,
                     outdir_ + "/" + output_name(batch_.files[finished.file]));
      return;
    }
    remove_directory(finished.directory);
    if (end.kind == RunEnd::Kind::retry_alone) {
      alone_.push_back(finished.file);
      return;
    }
    report_done(finished.file, end.failure);
  }

  // What the batch came to, where the cleared progress line showed it, or a
  // failure was reported: a batch that rotated every file elsewhere, in a
  // script, says nothing.
  void report_summary() const {
    if (!progress_.shown && progress_.failed == 0) return;
    std::fprintf(stderr, "%s: %zu rotated, %zu failed\n", me, progress_.done - progress_.failed,
                 progress_.failed);
  }

  // Counts file `index` done, and a failure where `failure` says why; from
  // this thread or the committer's.
  void report_done(std::size_t index, const std::string& failure) {
    const std::lock_guard<std::mutex> lock(progress_mutex_);
    if (!failure.empty()) {
      progress_.clear();
      std::fprintf(stderr, "%s: %s: %s\n", me, batch_.files[index].c_str(), failure.c_str());
      ++progress_.failed;
    }
    ++progress_.done;
    progress_.draw();
  }

  const Batch& batch_;
  const std::string turnpix_;
  const std::string outdir_;
  const sigset_t stops_;
  const sigset_t waited_;
  ProgressLine progress_;
  std::map<pid_t, Running> running_;
  std::size_t next_ = 0;
  // Runs refused for memory beside others, to run again alone.
  std::deque<std::size_t> alone_;
  std::mutex progress_mutex_;
  Committer committer_{outdir_, [this](std::size_t index, const std::string& failure) {
                         report_done(index, failure);
                       }};
  bool retrying_ = false;  // one of them runs: nothing starts beside it
};

}  // namespace

int main(int argc, char* argv[]) {
  Batch batch;
  if (!read_command_line(argc, argv, batch)) return usage();
  check_turnpix_arguments(batch.turnpix_arguments);
  check_some_file(batch);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned processors = online > 0 ? static_cast<unsigned>(online) : 1;
  if (batch.jobs == 0) batch.jobs = processors;
  // A run's decoder or rotation may start a thread on every processor
  // (OpenMP: LibRaw, a tuned FreeImage); the runs at once share them, so that
  // their threads together are no more than the processors. A number the
  // caller set stays.
  if (std::getenv("OMP_NUM_THREADS") == nullptr) {
    const std::string threads = std::to_string(std::max(1U, processors / batch.jobs));
    setenv("OMP_NUM_THREADS", threads.c_str(), 1);
  }
  // Each run's result and its name reach the disk with the others that end
  // beside it, by our syncs (Committer), not by one sync of its own each.
  setenv("TURNPIX_CALLER_SYNCS", "1", 1);
  // A run refused for memory beside others, which may fit alone, is told
  // from other failures by its status (Scheduler).
  setenv(memory_status_variable, "1", 1);
  // And their idle threads sleep rather than spin between a rotation's loops,
  // which on a machine running other runs took twice the processor time
  // (bench/run --freeimage, "tuned, passive").
  if (std::getenv("OMP_WAIT_POLICY") == nullptr) setenv("OMP_WAIT_POLICY", "passive", 1);

  // Only the turnpix beside this program, never one found elsewhere.
  const std::string turnpix = directory_of_this_program() + "/turnpix";
  if (access(turnpix.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: no turnpix beside it at %s\n", me, turnpix.c_str());
    return status_usage;
  }

  std::map<std::string, std::size_t> outputs;
  std::set<std::string> clashing;
  for (std::size_t i = 0; i < batch.files.size(); ++i) {
    const std::string name = output_name(batch.files[i]);
    if (!outputs.emplace(name, i).second) clashing.insert(name.substr(0, name.size() - 4));
  }
  if (!clashing.empty()) {
    std::string names;
    for (const std::string& name : clashing) names += " " + name;
    refuse("inputs with the same name would write the same output:" + names);
  }
  const std::string replaced = outputs_that_are_inputs(batch);
  if (!replaced.empty()) refuse("outputs would replace inputs: " + replaced);

  // An OUTDIR that cannot be made or written to is the command line's fault,
  // found before any run. It is made with its parents, as mkdir -p would.
  const int made_error = make_directories(batch.outdir);
  if (made_error != 0) refuse("cannot make " + batch.outdir + ": " + std::strerror(made_error));
  struct stat made {};
  if (stat(batch.outdir.c_str(), &made) == 0 && !S_ISDIR(made.st_mode)) {
    refuse("cannot make " + batch.outdir + ": " + std::strerror(ENOTDIR));
  }
  if (access(batch.outdir.c_str(), W_OK | X_OK) != 0) {
    refuse("cannot write to " + batch.outdir + ": " + std::strerror(errno));
  }
  const std::string outdir = absolute(batch.outdir);

  // The stops and the runs' ends are taken by waiting for them, blocked
  // from here on, so that none comes between a look and a wait.
  const sigset_t stops = stop_signals();
  sigset_t waited = stops;
  sigaddset(&waited, SIGCHLD);
  std::signal(SIGCHLD, SIG_DFL);  // an ignored SIGCHLD would reap the runs for us
  sigprocmask(SIG_BLOCK, &waited, nullptr);

  Scheduler scheduler(batch, turnpix, outdir, stops, waited);
  const int stop = scheduler.run();
  if (stop != 0) end_by_signal(stop);
  return scheduler.failed() == 0 ? 0 : 1;
}
