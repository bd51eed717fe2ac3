/*
 * Runs the router and other programs as child processes, signals them, and collects their exit
 * codes and output files. ChildProcess::Start forks, prepares the child's files and rights and
 * executes the program; Wait polls for the end and clears the pid once the child is reaped.
 * RouterProcess keeps one such child and polls its socket until it answers, while RunToEnd uses a
 * short-lived one and reads its files afterwards. The environment is shared state: constructing a
 * RouterProcess sets two variables in this process, and children started later inherit them.
 */
#include "router_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client.h"
#include "os.h"
#include "platform/wait_until.h"

extern char** environ;

namespace oxqel::test {
namespace {

// Drops the capabilities that pass over file modes from this process's bounding and inheritable
// sets, so that the program it executes next does not have them even as root. Safe between fork
// and exec: system calls only.
bool DropFileOverrides() {
    constexpr int kDropped[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // For a program run as root, execve builds the permitted set from the inheritable and the
    // bounding set together, so both must lose the bit. CAP_DAC_OVERRIDE is 1 and
    // CAP_DAC_READ_SEARCH is 2, so both fall in word 0, with the masks 0x2 and 0x4.
    for (int cap : kDropped) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
        data[cap / 32].inheritable &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oxqel-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place. When it fails, path_ stays empty and the
    // destructor removes nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait(10000);
    }
}

// The child dies with the test process, so a test that crashes leaves no router behind.
bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outputFile, const std::string& errorFile) {
    // Built before the fork, because the child must not allocate memory. The pointers borrow from
    // program and args, which live until Start returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {  // only calls that are safe between fork and exec
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that ended before prctl ran would never trigger the signal; the changed parent
        // pid shows that case.
        if (getppid() != parent) _exit(127);
        // Opened before the user changes, so the files need not be writable for the user given to
        // RunAs.
        if (!outputFile.empty()) {
            const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
        }
        if (!errorFile.empty()) {
            const int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 2) < 0) _exit(127);
        }
        // Groups go first: after setuid to an ordinary user the process may no longer change them.
        // Exit code 126 marks a failure to set the rights, 127 the other failures before the
        // program runs.
        if (runAs_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
            _exit(126);
        if (withoutFileOverrides_ && !DropFileOverrides()) _exit(126);
        // Returns only on failure. The parent's Start does not wait for this, so the caller learns
        // of it as exit code 127 from Wait.
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    pid_ = pid;
    return true;
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

int ChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const uint64_t deadline = router::os::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the number may be given to another process, so Signal and the
            // destructor must not use it any more.
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // A child ended by SIGKILL (9) gives 137, for example.
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        // Checked after waitpid, so a timeout of 0 still asks once; RouterProcess::Start relies on
        // that.
        if (router::os::MonotonicMs() >= deadline) return -1;
        // Children give no descriptor to wait on; poll the exit in short steps.
        usleep(2000);
    }
}

std::string OxrouterPath() { return OXROUTER_PATH; }

int RunToEnd(const std::string& folder, const std::string& program,
             const std::vector<std::string>& args, std::string* out, std::string* err) {
    ChildProcess child;
    const std::string outFile = folder + "/run.out", errFile = folder + "/run.err";
    if (!child.Start(program, args, outFile, errFile)) return -1;
    // On a timeout the code is -1 and the output written so far is still read; the destructor of
    // child then kills the program.
    const int code = child.Wait(static_cast<int>(kGenerousMs));
    if (out) *out = ReadFile(outFile);
    if (err) *err = ReadFile(errFile);
    return code;
}

bool WaitUntilAccepting(const std::string& socketPath, int timeoutMs) {
    const uint64_t deadline = router::os::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    while (router::os::MonotonicMs() < deadline) {
        if (router::os::SocketAnswers(socketPath)) return true;
        usleep(2000);
    }
    return false;
}

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

RouterProcess::RouterProcess(const std::string& folder)
    : folder_(folder), deviceFolder_(folder + "/dev"), storeFile_(folder + "/store.db") {
    setenv("OX_REGISTRY_FILE", storeFile_.c_str(), 1);
    setenv("OX_DEVICE_DIR", deviceFolder_.c_str(), 1);
}

RouterProcess::~RouterProcess() {
    // A router that outlasts Stop is killed by the destructor of process_, which runs after this
    // body.
    if (process_.Running()) Stop();
}

bool RouterProcess::Start(const std::vector<std::string>& options) {
    // The store comes from OX_REGISTRY_FILE, which the router inherits.
    std::vector<std::string> args = {"--foreground", "--device-dir", deviceFolder_};
    args.insert(args.end(), options.begin(), options.end());
    if (!process_.Start(OxrouterPath(), args, folder_ + "/router.out", folder_ + "/router.err"))
        return false;
    const uint64_t deadline = router::os::MonotonicMs() + kGenerousMs;
    while (router::os::MonotonicMs() < deadline) {
        if (router::os::SocketAnswers(SocketPath())) return true;
        // -1 means the router still runs and leaves exitCode_ at its initial value. Any other
        // result means it is already reaped, so nothing is left to stop.
        if ((exitCode_ = process_.Wait(0)) != -1) {  // it ended
            std::fprintf(stderr, "oxrouter ended: %s\n", Errors().c_str());
            return false;
        }
        usleep(2000);
    }
    return false;
}

std::string RouterProcess::Output() const { return ReadFile(folder_ + "/router.out"); }
std::string RouterProcess::Errors() const { return ReadFile(folder_ + "/router.err"); }

int RouterProcess::Stop() {
    process_.Signal(SIGTERM);
    return process_.Wait(static_cast<int>(kGenerousMs));
}

void RouterProcess::Kill() {
    process_.Signal(SIGKILL);
    process_.Wait(10000);
}

int RouterProcess::Ctl(const std::string& action, std::string* output) {
    // The run's files are run.out and run.err, so the daemon's own router.out and router.err in
    // the same folder stay untouched.
    return RunToEnd(folder_, OxrouterPath(), {"ctl", action, "--device-dir", deviceFolder_},
                    output);
}

}  // namespace oxqel::test
