#include "support/program_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/host_files.h"

bool CopySleepAs(const std::string& directory, const std::string& program,
                 const std::string& turned) {
    const std::string target = directory + "/" + program;
    // Written afresh under a new inode: a program of that name running from the last test
    // keeps its own file.
    ::unlink(target.c_str());
    std::ifstream in("/bin/sleep", std::ios::binary);
    std::ofstream out(target, std::ios::binary);
    if (!in || !out) return false;
    out << in.rdbuf();
    for (const char c : turned) out.put(static_cast<char>(c ^ 1));
    out.close();
    return out.good() && ::chmod(target.c_str(), 0755) == 0;
}

bool ProgramHolder::Start(const std::string& directory, const std::string& program,
                          const std::string& path, const std::string& turned) {
    if (!CopySleepAs(directory, program, turned)) return false;
    const std::string executable = directory + "/" + program;
    // Closed by the exec: the end of the pipe tells the exec happened, a byte that it failed.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (!path.empty() && ::open(path.c_str(), O_RDWR) < 0) {
            (void)!::write(ready[1], "o", 1);
            ::_exit(1);
        }
        ::execl(executable.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        (void)!::write(ready[1], "x", 1);
        ::_exit(1);
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        return false;
    }
    char failed = 0;
    ssize_t got;
    while ((got = ::read(ready[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (got == 0) return true;
    Stop();
    return false;
}

void ProgramHolder::Stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    WaitForExitCode(pid);
    pid = -1;
}
