// Integration fixture: a real oxrouter on a private device folder and store file. Start waits
// until the socket accepts; Stop sends SIGTERM to that pid and reaps it. Also runs other
// programs of the build as child processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxqel::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A child process running a program with arguments; the environment is the caller's.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program; its standard output goes to outputFile and its standard error to
    // errorFile when given.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& outputFile = "", const std::string& errorFile = "");
    // The next Start runs the program as this user and group, without supplementary groups
    // (the test runs as root).
    void RunAs(uint32_t uid, uint32_t gid) {
        runAs_ = true;
        uid_ = uid;
        gid_ = gid;
    }
    // The next Start runs the program as this user still, but without the capabilities that let
    // root pass over file modes: a file closed to its owner is then closed to the program too,
    // whatever folders another user could enter.
    void WithoutFileOverrides() { withoutFileOverrides_ = true; }
    int Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }
    // Sends a signal to the child.
    void Signal(int signal);
    // Waits for the child to end; returns its exit code, 128 + the signal when it was killed,
    // -1 when it did not end within timeoutMs (it is then still running).
    int Wait(int timeoutMs);

private:
    int pid_ = -1;
    bool runAs_ = false;
    bool withoutFileOverrides_ = false;
    uint32_t uid_ = 0, gid_ = 0;
};

// Runs a program to its end (at most 30 s); returns its exit code, its standard output and
// standard error in *out and *err when given. Files for them go into folder.
int RunToEnd(const std::string& folder, const std::string& program,
             const std::vector<std::string>& args, std::string* out = nullptr,
             std::string* err = nullptr);

class RouterProcess {
public:
    // The router in folder/dev with the store folder/store.db: OX_REGISTRY_FILE is set to it
    // for this process, so ports of the test read the same store, and the router inherits it.
    explicit RouterProcess(const std::string& folder);
    ~RouterProcess();

    // Starts the daemon with extra options and waits (at most 30 s) until its socket accepts.
    // Its standard output and error are kept (Output, Errors).
    bool Start(const std::vector<std::string>& options = {});
    std::string Output() const;
    std::string Errors() const;
    // The exit code of a router that ended while Start waited for it, else -1.
    int ExitCode() const { return exitCode_; }
    // SIGTERM, then waits for the exit; returns the exit code.
    int Stop();
    // SIGKILL, then reaps it.
    void Kill();

    const std::string& DeviceFolder() const { return deviceFolder_; }
    const std::string& StoreFile() const { return storeFile_; }
    std::string SocketPath() const { return deviceFolder_ + "/OxRouter"; }
    int Pid() const { return process_.Pid(); }
    // Runs "oxrouter ctl <action>" on this router; returns its exit code, its output in *output.
    int Ctl(const std::string& action, std::string* output = nullptr);

private:
    std::string folder_;
    std::string deviceFolder_;
    std::string storeFile_;
    ChildProcess process_;
    int exitCode_ = -1;
};

// Path of a program built beside oxrouter.
std::string OxrouterPath();

// Waits (bounded) until connecting to path succeeds.
bool WaitUntilAccepting(const std::string& socketPath, int timeoutMs);

std::string ReadFile(const std::string& path);

}  // namespace oxqel::test
