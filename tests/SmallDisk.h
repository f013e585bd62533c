#pragma once
// A small file system (tmpfs) for tests of full and read-only disks, mounted in a private mount
// namespace that a child process holds: the machine never sees it, and it goes with the child.
// This process and any it starts reach it through /proc/<child>/root, which resolves in the
// child's namespace. Needs root; Why() says what failed otherwise.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

class SmallDisk {
public:
    explicit SmallDisk(const char* size = "2m") {
        std::string mountPoint =
            (std::filesystem::temp_directory_path() / "diduvoz-disk-XXXXXX").string();
        if (::mkdtemp(mountPoint.data()) == nullptr) {
            m_why = "no temporary directory";
            return;
        }
        m_mountPoint = mountPoint;
        const std::string options = std::string("size=") + size + ",mode=0777";
        int ready[2];
        int hold[2];
        m_why = "no pipe";
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on: the parent may have other threads.
            ::close(ready[0]);
            ::close(hold[1]);
            int error = 0;
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", m_mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
                error = errno;
            (void)!::write(ready[1], &error, sizeof error);
            // Each byte asks for the disk to turn read-only; end of file ends the child.
            for (char c; ::read(hold[0], &c, 1) == 1;) {
                error = ::mount(nullptr, m_mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                                nullptr) == 0
                            ? 0
                            : errno;
                (void)!::write(ready[1], &error, sizeof error);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_ready = ready[0];
        m_hold = hold[1];
        if (m_pid < 0) {
            m_why = "fork failed";
            return;
        }
        int error = -1;
        if (::read(m_ready, &error, sizeof error) != sizeof error || error != 0) {
            m_why = std::string("cannot mount a tmpfs in a private mount namespace: ") +
                    (error > 0 ? std::strerror(error) : "no answer");
            return;
        }
        m_path = "/proc/" + std::to_string(m_pid) + "/root" + m_mountPoint;
        m_why.clear();
    }
    ~SmallDisk() {
        if (m_hold >= 0) ::close(m_hold);
        if (m_ready >= 0) ::close(m_ready);
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (!m_mountPoint.empty()) ::rmdir(m_mountPoint.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Where to put files; empty when the disk could not be made.
    const std::string& path() const { return m_path; }
    const std::string& Why() const { return m_why; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

    bool MakeReadOnly() {
        const char c = 1;
        int error = -1;
        return ::write(m_hold, &c, 1) == 1 &&
               ::read(m_ready, &error, sizeof error) == sizeof error && error == 0;
    }
    // Fills the disk up to about keep bytes left; false when it could not write at all.
    bool Fill(std::size_t keep) const {
        const std::string filler = m_path + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) == sizeof block) {
        }
        ::close(fd);
        // The last blocks given back leave keep bytes free.
        const auto size = std::filesystem::file_size(filler);
        std::filesystem::resize_file(filler, size > keep ? size - keep : 0);
        return true;
    }

private:
    std::string m_mountPoint;
    std::string m_path;
    std::string m_why = "not root";
    pid_t m_pid = -1;
    int m_ready = -1;
    int m_hold = -1;
};
