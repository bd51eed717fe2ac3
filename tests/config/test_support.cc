/*
 * Gives each test a throwaway folder with its own store file, and runs real programs against that
 * file. StoreTest puts the file's path in the process environment, and ChildEnvironment copies
 * that environment into every child, so parent and child meet in the same store. RunProcess and
 * ChildProcess both start through Spawn and turn the wait status into an exit code with
 * DecodeStatus. The first collects all output in one call, the second leaves the child running for
 * a line-by-line exchange.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace oxtest {
namespace {

// An entry in extra replaces the inherited one of the same name: the inherited copy is left out,
// so the child never sees both.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (!extra.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the strings themselves, so the vector must outlive the result and stay
// unchanged. The closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Starts argv with pipes for stdin, stdout and (when err_fd is given) stderr.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int* in_fd, int* out_fd, int* err_fd) {
    int in[2], out[2], err[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the new program, while the dup2 copies at
    // 0, 1 and 2 stay open. Otherwise the child would hold the write end of its own stdin and
    // never see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
    if (err_fd && pipe2(err, O_CLOEXEC) != 0) return -1;
    // Built before the fork, so the child has nothing to allocate between fork and execve.
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = ChildEnvironment(env);
    std::vector<char*> arg_p = Pointers(args), env_p = Pointers(envs);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (err_fd) dup2(err[1], 2);
        // execve does not search PATH, so argv[0] has to be a path. It returns only on failure,
        // which the parent then sees as exit code 127.
        execve(arg_p[0], arg_p.data(), env_p.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: while it held the write end of stdout,
    // reading would never reach the end.
    close(in[0]);
    close(out[1]);
    if (err_fd) close(err[1]);
    *in_fd = in[1];
    *out_fd = out[0];
    if (err_fd) *err_fd = err[0];
    return pid;
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/oxqel-config-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, hence the mutable string.
    char* made = mkdtemp(pattern.data());
    if (!made) std::abort();
    path_ = made;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void ExecSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a wrong path fails here instead of yielding a new, empty
    // database.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
        << file;
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

void StoreTest::SetUp() {
    dir_ = std::make_unique<TempDir>();
    store_path_ = dir_->path() + "/registry.db";
    setenv("OX_REGISTRY_FILE", store_path_.c_str(), 1);
    store_ = std::make_unique<oxqel::SqliteRegistryStore>(store_path_);
}

void StoreTest::TearDown() {
    // The store goes before the folder that holds its file.
    store_.reset();
    unsetenv("OX_REGISTRY_FILE");
    dir_.reset();
}

void StoreTest::CreateKey(const std::string& key) {
    oxqel::RegKey k;
    ASSERT_TRUE(store_->CreateKey(key, &k).ok()) << key;
}

void StoreTest::SetString(const std::string& key, const std::string& name,
                          const std::string& text) {
    oxqel::RegKey k;
    ASSERT_TRUE(store_->CreateKey(key, &k).ok()) << key;
    ASSERT_TRUE(store_->SetValue(k, name, oxqel::RegValue::String(text)).ok()) << name;
}

void StoreTest::SetDword(const std::string& key, const std::string& name, uint32_t v) {
    oxqel::RegKey k;
    ASSERT_TRUE(store_->CreateKey(key, &k).ok()) << key;
    ASSERT_TRUE(store_->SetValue(k, name, oxqel::RegValue::Dword(v)).ok()) << name;
}

void StoreTest::SetBinary(const std::string& key, const std::string& name,
                          const std::string& bytes) {
    oxqel::RegKey k;
    ASSERT_TRUE(store_->CreateKey(key, &k).ok()) << key;
    ASSERT_TRUE(store_->SetValue(k, name, oxqel::RegValue::Binary(bytes.data(), bytes.size())).ok())
        << name;
}

// False covers any failure to open the key or read the value, not just a missing one.
bool StoreTest::GetValue(const std::string& key, const std::string& name, oxqel::RegValue* value) {
    oxqel::RegKey k;
    return store_->OpenKey(key, oxqel::RegAccess::kRead, &k).ok() &&
           store_->GetValue(k, name, value).ok();
}

bool StoreTest::KeyExists(const std::string& key) {
    oxqel::RegKey k;
    return store_->OpenKey(key, oxqel::RegAccess::kRead, &k).ok();
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env, const std::string& input) {
    ProcessResult result;
    int in_fd = -1, out_fd = -1, err_fd = -1;
    pid_t pid = Spawn(argv, env, &in_fd, &out_fd, &err_fd);
    if (pid < 0) return result;
    // Small inputs fit the pipe; the child reads them before it answers. A child that refuses its
    // command line exits without reading: the write then fails with EPIPE instead of killing the
    // test with SIGPIPE, and what the child said is the result.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() &&
        write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) &&
        errno != EPIPE) {
        result.err = "short write to the child";
    }
    // Ends the child's stdin, so a program that reads to the end can finish.
    close(in_fd);
    // Both pipes are watched together, so a child that fills one is not stuck while the parent
    // waits on the other.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        // The 60 seconds limit each wait, not the whole run; output restarts them.
        if (poll(fds, 2, 60000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe drops out while the other is
                // still read.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = DecodeStatus(status);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
    // With no stderr pipe asked for, the child writes to the test's own stderr.
    pid_ = Spawn(argv, env, &in_fd_, &out_fd_, nullptr);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        Kill();
        Wait();
    }
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
}

bool ChildProcess::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
    // One deadline for the whole call, so output arriving in pieces does not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            *line = buffered_.substr(0, nl);
            // Text after the newline stays for the next call: from "a\nbc" this returns "a" and
            // keeps "bc".
            buffered_.erase(0, nl + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_fd_ < 0) return false;
        pollfd fd = {out_fd_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) return false;
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

void ChildProcess::CloseStdin() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
}

void ChildProcess::Kill() {
    // Once reaped, the process id may belong to another process, so no signal is sent. Killing
    // does not reap; Wait still has to.
    if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
}

int ChildProcess::Wait() {
    // Repeated calls return the saved code, or -1 if the child never started.
    if (reaped_ || pid_ <= 0) return exit_code_;
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    exit_code_ = DecodeStatus(status);
    return exit_code_;
}

std::string HelperPath() { return OX_CONFIG_HELPER; }
std::string OxregPath() { return OX_OXREG; }

}  // namespace oxtest
