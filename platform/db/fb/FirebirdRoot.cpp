/*
 * Locates the installed Firebird root from the place the client library was loaded from, fills a
 * private root directory from it, and checks such a directory later. The private root holds copies
 * of the files in kCopies, a link to the installed plugins folder and a firebird.conf with the
 * caller's text. FillPrivateRoot and PrivateRootProblem have to agree on that layout: an entry
 * added to one and not the other makes the check fail. Problems found by the check come back as
 * text, empty when there is none, while the other two public functions throw.
 */
#include "platform/db/fb/FirebirdRoot.h"

#include <ibase.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace fb {

namespace {

// The entries of a private root, besides firebird.conf and plugins, that are copies.
const char* const kCopies[] = {"firebird.msg", "plugins.conf", "intl/libfbintl.so", "intl/fbintl.conf"};

// The error_code overloads turn a missing or unreadable path into false instead of an exception.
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
    if (::dladdr(reinterpret_cast<void*>(&isc_sqlcode), &info) == 0 || !info.dli_fname) {
        throw std::runtime_error("не найдено, откуда загружена клиентская библиотека Firebird");
    }
    // An FB_API_VER of 30 gives "3.0", the name of the folder looked for below.
    const std::string version = std::to_string(FB_API_VER / 10) + "." + std::to_string(FB_API_VER % 10);
    std::error_code ec;
    const fs::path loaded = fs::absolute(info.dli_fname, ec);
    std::string tried;
    // The path as loaded is tried first, then the one with links resolved; if canonical fails it
    // returns an empty path, which is skipped.
    for (const fs::path& lib : {loaded, fs::canonical(loaded, ec)}) {
        if (lib.empty()) {
            continue;
        }
        const fs::path root = lib.parent_path() / "firebird" / version;
        if (isRoot(root)) {
            return fs::canonical(root, ec).string();
        }
        tried += (tried.empty() ? "" : ", ") + root.string();
    }
    throw std::runtime_error("корневой папки установленного Firebird (firebird.msg, intl/, plugins/) нет ни в одном из мест: " + tried);
}

std::string readAll(const fs::path& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened sets the fail bit, so ok tells it apart from an empty file;
    // both give empty bytes.
    ok = in.good() || in.eof();
    return bytes;
}

// An entry of ours: owned by this user, not a link, of the kind asked for, and writable by
// nobody else.
std::string entryProblem(const fs::path& path, bool folder)
{
    struct stat st {};
    // lstat describes the entry itself; stat would follow a link and the next test could not see
    // it.
    if (::lstat(path.c_str(), &st) != 0) {
        return path.string() + ": нет такого файла или папки";
    }
    if (S_ISLNK(st.st_mode)) {
        return path.string() + ": ссылка";
    }
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        return path.string() + (folder ? ": не папка" : ": не файл");
    }
    if (st.st_uid != ::geteuid()) {
        return path.string() + ": принадлежит другому пользователю";
    }
    // 022 is the write bit of group and others: mode 0644 passes, 0664 does not.
    if ((st.st_mode & 022) != 0) {
        return path.string() + ": могут изменить другие пользователи";
    }
    return {};
}

// A file that cannot be read is reported in the same way as one whose bytes differ.
std::string contentProblem(const fs::path& path, const std::string& expected)
{
    bool ok = false;
    const std::string bytes = readAll(path, ok);
    return ok && bytes == expected ? std::string() : path.string() + ": изменён после создания";
}

} // namespace

const std::string& InstalledRoot()
{
    // The search runs once per process; if it throws, the static stays uninitialized and the next
    // call searches again.
    static const std::string root = findInstalledRoot();
    return root;
}

// The directory dir must exist and not yet hold these entries: mkdir, copy_file and the link
// creation all fail on an existing name. After a failure, whatever was already made stays in
// place.
void FillPrivateRoot(const std::string& dir, const std::string& conf)
{
    const fs::path installed(InstalledRoot());
    const fs::path to(dir);
    auto fail = [&](const char* entry, const std::error_code& ec) {
        throw std::runtime_error("не удалось создать " + (to / entry).string() + ": " + ec.message());
    };
    std::error_code ec;
    // This comes before the copies because two of them go into intl.
    if (::mkdir((to / "intl").c_str(), 0700) != 0) {
        fail("intl", std::error_code(errno, std::generic_category()));
    }
    for (const char* entry : kCopies) {
        // copy_file follows links: every copy is a real file
        if (!fs::copy_file(installed / entry, to / entry, ec)) {
            fail(entry, ec);
        }
        // copy_file carries over the source's mode; this asks for 0600 instead, without the write
        // bits that entryProblem rejects.
        fs::permissions(to / entry, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    fs::create_directory_symlink(installed / "plugins", to / "plugins", ec);
    if (ec) {
        fail("plugins", ec);
    }
    std::ofstream out(to / "firebird.conf", std::ios::binary);
    out << conf;
    // Closing flushes the buffer, so a write error that shows only then is still caught by the
    // test below.
    out.close();
    if (!out) {
        fail("firebird.conf", std::make_error_code(std::errc::io_error));
    }
}

// Returns the first problem met. conf must be the very text given to FillPrivateRoot, as it is
// compared byte for byte.
std::string PrivateRootProblem(const std::string& dir, const std::string& conf)
{
    const fs::path root(dir);
    struct stat st {};
    if (std::string p = entryProblem(root, true); !p.empty()) {
        return p;
    }
    // Stricter than entryProblem, which looks at write bits alone: a root of mode 0750 passes
    // there and is refused here.
    if (::lstat(root.c_str(), &st) != 0 || (st.st_mode & 077) != 0) {
        return dir + ": открыта другим пользователям";
    }
    std::string installed;
    try {
        installed = InstalledRoot();
    } catch (const std::exception& e) {
        return e.what();
    }

    std::set<std::string> known = {"firebird.conf", "plugins", "intl"};
    for (const char* entry : kCopies) {
        known.insert(entry);
    }
    std::error_code ec;
    for (const fs::path& folder : {root, root / "intl"}) {
        // Names are taken relative to the root, so a file in intl compares as "intl/fbintl.conf",
        // the form kCopies uses. An error while listing ends the loop and is reported after it.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().lexically_relative(root).string();
            if (!known.count(name)) {
                return it->path().string() + ": посторонний файл";
            }
        }
        if (ec) {
            return folder.string() + ": не читается";
        }
    }

    if (std::string p = entryProblem(root / "intl", true); !p.empty()) {
        return p;
    }
    if (std::string p = entryProblem(root / "firebird.conf", false); !p.empty()) {
        return p;
    }
    if (std::string p = contentProblem(root / "firebird.conf", conf); !p.empty()) {
        return p;
    }
    for (const char* entry : kCopies) {
        if (std::string p = entryProblem(root / entry, false); !p.empty()) {
            return p;
        }
        bool ok = false;
        // The comparison is with the installation as it is now, so a Firebird update that changes
        // one of these files makes an older private root fail here.
        const std::string original = readAll(fs::path(installed) / entry, ok);
        if (!ok) {
            return (fs::path(installed) / entry).string() + ": не читается";
        }
        if (std::string p = contentProblem(root / entry, original); !p.empty()) {
            return p;
        }
    }
    const fs::path plugins = root / "plugins";
    if (::lstat(plugins.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) {
        return plugins.string() + ": не ссылка этого пользователя";
    }
    // The stored link target is compared as a path, without resolving it; it matches because
    // FillPrivateRoot builds the link from the same InstalledRoot.
    if (fs::read_symlink(plugins, ec) != fs::path(installed) / "plugins" || ec) {
        return plugins.string() + ": ведёт не в " + installed + "/plugins";
    }
    return {};
}

} // namespace fb
