/*
 * Locates the installed Firebird's root from where the client library was loaded, builds a private
 * root folder from it, and later judges whether a folder still is such a root. Filling and
 * checking share the kCopies list and the cached installed root, so what one side makes is what
 * the other expects. The check goes through open descriptors: first the folder, then the installed
 * source, the names, the contents and last the plugins link. It answers with the first problem
 * found, as text, or with an empty string.
 */
#include "platform/db/fb/FirebirdRoot.h"

#include "platform/db/fb/TrustedFolder.h"

#include <ibase.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace fb {

namespace {

// The entries of a private root, besides firebird.conf and plugins, that are copies.
const char* const kCopies[] = {"firebird.msg", "plugins.conf", "intl/libfbintl.so", "intl/fbintl.conf"};

// The error_code forms make an unreadable or missing path answer false instead of throwing, so the
// search can go on to the next candidate.
bool isRoot(const fs::path& dir)
{
    std::error_code ec;
    return fs::is_regular_file(dir / "firebird.msg", ec) && fs::is_regular_file(dir / "intl/libfbintl.so", ec) &&
        fs::exists(dir / "plugins/libEngine12.so", ec);
}

std::string findInstalledRoot()
{
    // The folder of the client library as it was loaded, and as it is after links (a merged
    // /lib leads to /usr/lib).
    Dl_info info{};
    // isc_sqlcode serves only as an address inside the client library, from which dladdr gives the
    // library's file name.
    if (::dladdr(reinterpret_cast<void*>(&isc_sqlcode), &info) == 0 || !info.dli_fname) {
        throw std::runtime_error("не найдено, откуда загружена клиентская библиотека Firebird");
    }
    // FB_API_VER holds the version as one number: 30 gives "3" and "0", so the folder looked for
    // is named "3.0".
    const std::string version = std::to_string(FB_API_VER / 10) + "." + std::to_string(FB_API_VER % 10);
    std::error_code ec;
    const fs::path loaded = fs::absolute(info.dli_fname, ec);
    std::string tried;
    // Where canonical fails it returns an empty path, which the loop skips. A library loaded as
    // /lib/libfbclient.so is tried as /lib/firebird/3.0 first, then beside the file that the links
    // lead to.
    for (const fs::path& lib : {loaded, fs::canonical(loaded, ec)}) {
        if (lib.empty()) {
            continue;
        }
        const fs::path root = lib.parent_path() / "firebird" / version;
        if (isRoot(root)) {
            // The root is returned without links in it, because the plugins link is later compared
            // with this path by its text.
            return fs::canonical(root, ec).string();
        }
        tried += (tried.empty() ? "" : ", ") + root.string();
    }
    throw std::runtime_error(
        "корневой папки установленного Firebird (firebird.msg, intl/, plugins/) нет ни в одном из мест: " + tried);
}

// ok tells an empty file from one that could not be opened: both give an empty string, but a
// failed open leaves the stream neither good nor at its end.
std::string readAll(const fs::path& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = in.good() || in.eof();
    return bytes;
}

// An entry of ours in the folder dirFd, opened without following a link: owned by this user,
// of the kind asked for, and writable by nobody else. On success fd holds it, open for reading.
std::string entryProblem(int dirFd, const fs::path& shown, const char* name, bool folder, int& fd)
{
    fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) {
        if (errno == ELOOP) {
            return shown.string() + ": ссылка";
        }
        if (errno == ENOTDIR) {
            return shown.string() + ": не папка";
        }
        return shown.string() + ": нет такого файла или папки";
    }
    // The questions are put to the open descriptor and not to the name, so the answers hold for
    // the very file that is read afterwards, even if the name is given to another file meanwhile.
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0) {
        problem = shown.string() + ": не читается";
    } else if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        problem = shown.string() + (folder ? ": не папка" : ": не файл");
    } else if (st.st_uid != ::geteuid()) {
        // The mask is write permission for group and others: 0600 and 0644 pass, 0664 leaves 020
        // and is refused.
        problem = shown.string() + ": принадлежит другому пользователю";
    } else if ((st.st_mode & 022) != 0) {
        problem = shown.string() + ": могут изменить другие пользователи";
    }
    // The caller owns fd only when the returned text is empty; after a problem it is closed here
    // and set to -1.
    if (!problem.empty()) {
        ::close(fd);
        fd = -1;
    }
    return problem;
}

std::string readFd(int fd, bool& ok)
{
    std::string bytes;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::string::size_type>(n));
    }
    // The loop ends on 0 at the end of the file or on -1 after an error, and only the first makes
    // the bytes count as complete.
    ok = n == 0;
    return bytes;
}

// The file name in the folder dirFd, one of ours, holding exactly expected.
std::string fileProblem(int dirFd, const fs::path& shown, const char* name, const std::string& expected)
{
    int fd = -1;
    if (std::string p = entryProblem(dirFd, shown, name, false, fd); !p.empty()) {
        return p;
    }
    bool ok = false;
    const std::string bytes = readFd(fd, ok);
    ::close(fd);
    // A read that broke off is reported like changed contents, since equality was not shown.
    return ok && bytes == expected ? std::string() : shown.string() + ": изменён после создания";
}

// The names in the folder fd, without . and ..; false when it cannot be listed.
bool listNames(int fd, std::vector<std::string>& names)
{
    // A second descriptor is opened because fdopendir takes over the one it is given and closedir
    // closes it. The caller's fd stays open for the openat calls that follow, and its reading
    // position does not move.
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        if (own >= 0) {
            ::close(own);
        }
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return true;
}

} // namespace

const std::string& InstalledRoot()
{
    // Searched once for the process. If the search throws, the static stays uninitialised and the
    // next call searches again.
    static const std::string root = findInstalledRoot();
    return root;
}

void FillPrivateRoot(const std::string& dir, const std::string& conf)
{
    const fs::path installed(InstalledRoot());
    const fs::path to(dir);
    auto fail = [&](const char* entry, const std::error_code& ec) {
        throw std::runtime_error("не удалось создать " + (to / entry).string() + ": " + ec.message());
    };
    std::error_code ec;
    // An existing intl fails here with EEXIST, which is why the folder must be empty. It has to
    // come before the copies, two of which go into it.
    if (::mkdir((to / "intl").c_str(), 0700) != 0) {
        fail("intl", std::error_code(errno, std::generic_category()));
    }
    for (const char* entry : kCopies) {
        // copy_file follows links: every copy is a real file
        if (!fs::copy_file(installed / entry, to / entry, ec)) {
            fail(entry, ec);
        }
        // copy_file gives the copy the mode of its source; this narrows it to 0600, so that the
        // check for write access by others passes whatever the installed file allowed.
        fs::permissions(to / entry, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    fs::create_directory_symlink(installed / "plugins", to / "plugins", ec);
    if (ec) {
        fail("plugins", ec);
    }
    // The stream is tested after close, because buffered bytes may reach the disk only then and a
    // full disk would otherwise go unnoticed.
    std::ofstream out(to / "firebird.conf", std::ios::binary);
    out << conf;
    out.close();
    if (!out) {
        fail("firebird.conf", std::make_error_code(std::errc::io_error));
    }
}

std::string PrivateRootProblem(const std::string& dir, const std::string& conf)
{
    // Everything is checked through the folder's descriptor, and the folder only once nobody
    // else can change the way to it: what the engine opens by path later is then what was
    // checked here.
    const fs::path root(dir);
    struct stat st {};
    // The root is the folder itself, never a link to one: a link could be turned elsewhere
    // without the root changing.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return dir + ": ссылка";
    }
    const TrustedFolder folder(dir);
    if (!folder.Valid()) {
        return folder.Problem();
    }
    // From here on the folder is examined by the descriptor that TrustedFolder holds, and not by
    // its path again.
    if (::fstat(folder.Fd(), &st) != 0 || st.st_uid != ::geteuid()) {
        return dir + ": принадлежит другому пользователю";
    }
    // No permission bit for group or others may be set, not even for reading: 0700 passes, 0750
    // leaves 050 and is refused.
    if ((st.st_mode & 077) != 0) {
        return dir + ": открыта другим пользователям";
    }
    std::string installed;
    // A missing installation becomes an answer like the other problems, so the caller gets the
    // reason as text and not as an exception.
    try {
        installed = InstalledRoot();
    } catch (const std::exception& e) {
        return e.what();
    }
    // The installed folders have to pass too: the copies are compared with files from there, and
    // the engine loads its plugins through the link.
    for (const std::string& source : {installed, installed + "/plugins"}) {
        if (const TrustedFolder trusted(source); !trusted.Valid()) {
            return trusted.Problem();
        }
    }

    // Names are relative to the root, those in intl with their prefix, e.g. "intl/fbintl.conf".
    // The listing below refuses a name that is not in this set.
    std::set<std::string> known = {"firebird.conf", "plugins", "intl"};
    for (const char* entry : kCopies) {
        known.insert(entry);
    }
    int intl = -1;
    if (std::string p = entryProblem(folder.Fd(), root / "intl", "intl", true, intl); !p.empty()) {
        return p;
    }
    // While intl is open, problems are collected here instead of returned, so that the close after
    // the loops is reached.
    std::string problem;
    for (const auto& [fd, prefix] : {std::pair<int, std::string>{folder.Fd(), ""}, {intl, "intl/"}}) {
        std::vector<std::string> names;
        if (!listNames(fd, names)) {
            problem = (root / prefix).string() + ": не читается";
            break;
        }
        for (const std::string& name : names) {
            if (!known.count(prefix + name)) {
                problem = (root / prefix / name).string() + ": посторонний файл";
                break;
            }
        }
        if (!problem.empty()) {
            break;
        }
    }
    if (problem.empty()) {
        problem = fileProblem(folder.Fd(), root / "firebird.conf", "firebird.conf", conf);
    }
    for (const char* entry : kCopies) {
        if (!problem.empty()) {
            break;
        }
        bool ok = false;
        // Compared with the installed files as they are now: once an upgrade changes one of them,
        // a root filled earlier no longer passes.
        const std::string original = readAll(fs::path(installed) / entry, ok);
        if (!ok) {
            problem = (fs::path(installed) / entry).string() + ": не читается";
            break;
        }
        // O_NOFOLLOW guards only the last part of a path, so a file in intl is opened through that
        // folder's own descriptor. "intl/" is five characters long, hence entry + 5:
        // "intl/fbintl.conf" is opened as "fbintl.conf".
        const bool inIntl = std::strncmp(entry, "intl/", 5) == 0;
        problem = fileProblem(inIntl ? intl : folder.Fd(), root / entry, inIntl ? entry + 5 : entry, original);
    }
    ::close(intl);
    if (!problem.empty()) {
        return problem;
    }
    const fs::path plugins = root / "plugins";
    // The one entry that must be a link, so entryProblem, which refuses links, cannot judge it;
    // the link itself is examined, not the folder it leads to.
    if (::fstatat(folder.Fd(), "plugins", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
        st.st_uid != ::geteuid()) {
        return plugins.string() + ": не ссылка этого пользователя";
    }
    char target[4096];
    // readlinkat adds no terminating zero and cuts a long target without an error, so the length
    // comes from n, and a completely filled buffer is taken as cut off.
    const ssize_t n = ::readlinkat(folder.Fd(), "plugins", target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target ||
        fs::path(std::string(target, static_cast<std::size_t>(n))) != fs::path(installed) / "plugins") {
        return plugins.string() + ": ведёт не в " + installed + "/plugins";
    }
    return {};
}

} // namespace fb
