/*
 * Helpers that change the test's own machine: a private password database for child processes
 * through nss_wrapper, a tmpfs of fixed size that stays mounted while a ScopedSmallDisk lives, and
 * a filler that leaves a chosen number of bytes free on whatever disk holds a folder.
 */
#include "support/shared_machine.h"

#include "support/support.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::optional<std::vector<std::string>> own_password_database(const fs::path& folder, const std::optional<fs::path>& home)
{
    const char* library = "libnss_wrapper.so";
    bool installed = false;
    // This only checks that the library exists in one of these folders; LD_PRELOAD below names it
    // without a path.
    for (const char* lib : { "/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib" })
        installed = installed || fs::exists(fs::path(lib) / library);
    if (!installed)
        return std::nullopt;
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    std::string passwd = "someone:x:4242:4242:someone:/nonexistent:/bin/sh\n";
    // Without home, the current uid has no passwd line, so lookups of it fail, while the group
    // file still lists its gid.
    if (home)
        passwd += "me:x:" + uid + ":" + gid + ":me:" + home->string() + ":/bin/sh\n";
    write_file(folder / "passwd", passwd);
    write_file(folder / "group", "mine:x:" + gid + ":\nsomeone:x:4242:\n");
    return std::vector<std::string> { std::string("LD_PRELOAD=") + library, "NSS_WRAPPER_PASSWD=" + (folder / "passwd").string(),
        "NSS_WRAPPER_GROUP=" + (folder / "group").string() };
}

ScopedSmallDisk::ScopedSmallDisk(const fs::path& folder, std::uint64_t bytes) : m_folder(folder)
{
    fs::create_directories(folder);
    const std::string options
        = "size=" + std::to_string(bytes) + ",mode=0700,uid=" + std::to_string(geteuid()) + ",gid=" + std::to_string(getegid());
    // Mounting needs privilege; when it fails, ok() is simply false. The tmpfs is owned by the
    // effective user, so the test can write to it.
    m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

ScopedSmallDisk::~ScopedSmallDisk()
{
    if (m_mounted)
        umount2(m_folder.c_str(), MNT_DETACH);
}

// Writes 4 KiB blocks until the disk refuses one, then shortens the file by left bytes. Example:
// if writing stops at 1,048,576 bytes and left is 4096, the file is truncated to 1,044,480, which
// frees one block; a left larger than the file empties it.
void fill_disk_leaving(const fs::path& folder, std::uint64_t left)
{
    const fs::path filler = folder / "filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string block(4096, 'f');
    off_t size = 0;
    for (;;) {
        ssize_t written = write(fd, block.data(), block.size());
        if (written <= 0)
            break;
        size += written;
    }
    (void)ftruncate(fd, size > static_cast<off_t>(left) ? size - static_cast<off_t>(left) : 0);
    close(fd);
}
